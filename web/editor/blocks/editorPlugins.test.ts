import { Schema, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { EditorView } from '@milkdown/kit/prose/view';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyCodeBlockTheme, codeBlockKey, codeBlockPlugin, openCodeBlockMenu, validCodeBlockTheme, type CodeBlockMenuHost } from './codeBlocks';
import { textMathPlugin } from './textMath';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*', toDOM: () => ['p', 0] },
    code_block: {
      group: 'block',
      content: 'text*',
      code: true,
      marks: '',
      attrs: { language: { default: '' } },
      toDOM: (node) => ['pre', { 'data-language': node.attrs['language'] }, ['code', 0]],
    },
    text: { group: 'inline' },
  },
  marks: { inlineCode: { toDOM: () => ['code', 0] } },
});

const code = (language: string, text = '') => schema.node('code_block', { language }, text ? schema.text(text) : undefined);
const paragraph = (...parts: Array<string | [string, 'code']>) =>
  schema.node(
    'paragraph',
    null,
    parts.map((part) => (typeof part === 'string' ? schema.text(part) : schema.text(part[0], [schema.mark('inlineCode')]))),
  );

let views: EditorView[] = [];
function mount(...blocks: ProseNode[]): EditorView {
  const place = document.createElement('div');
  document.body.append(place);
  const view = new EditorView(place, { state: EditorState.create({ doc: schema.node('doc', null, blocks), plugins: [codeBlockPlugin(), textMathPlugin()] }) });
  views.push(view);
  return view;
}
afterEach(() => {
  for (const view of views) view.destroy();
  views = [];
  document.body.replaceChildren();
});

describe('code-block decorations', () => {
  it('gives each block a picker with its language, and an extra option for a language outside the table', () => {
    const view = mount(code('PlantUML diagram', 'A -> B'), code('puml', 'A -> B'), code('python', 'x = 1'));
    const pickers = [...view.dom.querySelectorAll<HTMLSelectElement>('select.code-block-language-select')];
    expect(pickers.map((picker) => picker.value)).toEqual(['plantuml', 'puml', 'python']);
    expect(pickers[0].options[pickers[0].selectedIndex].text).toBe('PlantUML diagram');
    expect(pickers[0].options[pickers[0].options.length - 1].value).toBe('markdown');
    expect(pickers[1].options[pickers[1].options.length - 1].text).toBe('puml');
  });

  it("gives the note's front matter no picker: its fence stays as the note wrote it", () => {
    const view = mount(code('front-matter', 'title: T'), code('python', 'x = 1'));
    expect([...view.dom.querySelectorAll('pre')].map((pre) => pre.querySelector<HTMLSelectElement>('select.code-block-language-select')?.value ?? 'none')).toEqual(['none', 'python']);
  });

  it('highlights a block once its grammar has loaded, keeping the rest of the editor as it was', async () => {
    const view = mount(code('python', 'x = 1'), paragraph('after'));
    expect(view.dom.querySelector('pre [class^="sh__token"]')).toBeNull();
    expect(view.dom.querySelector('pre')?.hasAttribute('data-highlight-pending')).toBe(true);
    await vi.waitFor(() => expect(view.dom.querySelector('.sh__token--entity')?.textContent).toBe('1'), { timeout: 15_000 });
    expect(view.dom.querySelector('pre')?.hasAttribute('data-highlight-pending')).toBe(false);
    expect(view.dom.querySelector('select.code-block-language-select')?.getAttribute('aria-label')).toBe('Code block language');
    expect(view.state.doc.textContent).toBe('x = 1after');
  });

  it('adds the preview widget of a diagram or maths block and marks the block', async () => {
    const view = mount(code('mermaid', 'graph TD; A-->B'), code('latex', 'x^2'), code('js', 'x'));
    const [mermaid, latex, js] = [...view.dom.querySelectorAll('pre')];
    expect(mermaid.classList.contains('has-block-preview')).toBe(true);
    expect(mermaid.querySelector('.mermaid-diagram-preview')?.textContent).toBe('Rendering diagram…');
    await vi.waitFor(() => expect(latex.querySelector('.math-notation-preview .katex-display')).not.toBeNull(), { timeout: 15_000 });
    expect(js.classList.contains('has-block-preview')).toBe(false);
  });

  it('choosing "Plain text" in the picker removes the language', () => {
    const view = mount(code('python', 'x = 1'));
    const picker = view.dom.querySelector<HTMLSelectElement>('select')!;
    picker.value = '';
    picker.dispatchEvent(new Event('change'));
    expect(view.state.doc.firstChild!.attrs['language']).toBe('');
    expect(view.dom.querySelector<HTMLSelectElement>('select')!.value).toBe('');
  });

  it('shows the caret in an empty block holding the cursor, and rebuilds only when that changes', () => {
    const view = mount(paragraph('hello'), code('js'), paragraph('bye'));
    const decorations = () => codeBlockKey.getState(view.state)!.decorations;
    expect(view.dom.querySelector('.empty-code-block-caret')).toBeNull();
    const before = decorations();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(decorations()).toBe(before);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 8)));
    expect(decorations()).not.toBe(before);
    expect(view.dom.querySelector('pre .empty-code-block-caret')?.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('text maths', () => {
  it.each([
    ['$x$', 1, 0],
    ['$5 and $6', 0, 0],
    ['\\$x$', 0, 0],
    ['a $$b$$ and $c$', 1, 1],
  ])('%j shows %i inline and %i display formulas', (text, inline, display) => {
    const view = mount(paragraph(text));
    expect(view.dom.querySelectorAll('.github-inline-math-preview')).toHaveLength(inline);
    expect(view.dom.querySelectorAll('.github-display-math-preview')).toHaveLength(display);
  });

  it('leaves maths inside inline code alone', () => {
    const view = mount(paragraph('see ', ['$x$', 'code']));
    expect(view.dom.querySelector('.github-inline-math-preview')).toBeNull();
  });

  it('shows a paragraph that is one display formula as that formula alone', async () => {
    const view = mount(paragraph('  $$ a^2 $$ '));
    await vi.waitFor(() => expect(view.dom.querySelectorAll('.github-display-math-preview .katex-display')).toHaveLength(1), { timeout: 15_000 });
    expect(view.dom.querySelector('.github-math-source')?.textContent).toBe('  $$ a^2 $$ ');
  });

  // The source is hidden: a caret left in it is drawn, and types, before the formula.
  it.each([
    ['b $y$', 'inline'],
    ['$$ a^2 $$', 'display'],
  ])('puts a caret at the end of %j after its %s formula, not in the hidden source', (text) => {
    const view = mount(paragraph(text));
    view.focus();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1 + text.length)));
    const { anchorNode, anchorOffset } = document.getSelection()!;
    const caret = document.createRange();
    caret.setStart(anchorNode!, anchorOffset);
    const formula = view.dom.querySelector('.ProseMirror-widget')!;
    expect(anchorNode!.parentElement?.closest('.github-math-source') ?? null).toBeNull();
    expect(caret.comparePoint(formula, 0)).toBe(-1);
  });

  // The browser took the character it saw beyond the hidden source: the space before the formula.
  it.each([
    ['Backspace after the formula takes its closing dollar', 'a $y$ b', 6, 'Backspace', 'a $y b'],
    ['Delete before the formula takes its opening dollar', 'a $y$ b', 3, 'Delete', 'a y$ b'],
    ['Backspace after a display formula', '$$ a^2 $$', 10, 'Backspace', '$$ a^2 $'],
    ['Backspace elsewhere is the browser\'s', 'a $y$ b', 8, 'Backspace', null],
    ['Delete after the formula is the browser\'s', 'a $y$ b', 6, 'Delete', null],
  ])('%s', (_name, text, at, keyName, after) => {
    const view = mount(paragraph(text));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    const handled = view.someProp('handleKeyDown', (handle) => handle(view, new KeyboardEvent('keydown', { key: keyName }))) ?? false;
    expect([handled, view.state.doc.textContent]).toEqual(after === null ? [false, text] : [true, after]);
  });

  it('ignores dollars in code blocks', () => {
    const view = mount(code('sh', 'echo $HOME $x$'));
    expect(view.dom.querySelector('.github-inline-math-preview')).toBeNull();
  });
});

describe('code-block context menu', () => {
  const host = (overrides: Partial<CodeBlockMenuHost> = {}): CodeBlockMenuHost => ({
    editable: () => true,
    theme: () => 'apple-notes-light',
    locale: () => 'en',
    showMenu: vi.fn(async () => null),
    setTheme: vi.fn(),
    alert: vi.fn(),
    ...overrides,
  });
  const rightClick = (target: Element) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: target });
    return event;
  };

  it.each([
    ['a preview block', 'mermaid', 'graph TD'],
    ['the front matter', 'front-matter', 'title: T'],
  ])('opens no menu on %s, but swallows the right-click', async (_name, language, text) => {
    const view = mount(code(language, text));
    const menu = host();
    const event = rightClick(view.dom.querySelector('pre code')!);
    await openCodeBlockMenu(view, event, menu);
    expect(menu.showMenu).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
  });

  it('sets the language or the theme the menu answers', async () => {
    const view = mount(code('python', 'x = 1'));
    const languageMenu = host({ showMenu: vi.fn(async () => ({ action: 'setCodeBlockLanguage', language: 'sh' })) });
    await openCodeBlockMenu(view, rightClick(view.dom.querySelector('pre code')!), languageMenu);
    expect(languageMenu.showMenu).toHaveBeenCalledWith('apple-notes-light', 'python', 'en');
    expect(view.state.doc.firstChild!.attrs['language']).toBe('sh');
    const themeMenu = host({ showMenu: vi.fn(async () => ({ action: 'setCodeBlockTheme', theme: 'jetbrains-light' })) });
    await openCodeBlockMenu(view, rightClick(view.dom.querySelector('pre code')!), themeMenu);
    expect(themeMenu.setTheme).toHaveBeenCalledWith('jetbrains-light');
  });

  it('reports a theme that could not be stored, and ignores a read-only note', async () => {
    const view = mount(code('js', 'x'));
    const failing = host({
      showMenu: vi.fn(async () => ({ action: 'setCodeBlockTheme', theme: 'github-remixed' })),
      setTheme: () => Promise.reject(new Error('')),
    });
    await openCodeBlockMenu(view, rightClick(view.dom.querySelector('pre code')!), failing);
    expect(failing.alert).toHaveBeenCalledWith('Could not update code block theme.');
    const readOnly = host({ editable: () => false });
    await openCodeBlockMenu(view, rightClick(view.dom.querySelector('pre code')!), readOnly);
    expect(readOnly.showMenu).not.toHaveBeenCalled();
  });
});

describe('code-block themes', () => {
  it.each([
    ['github-remixed', 'github-remixed'],
    ['dracula', 'apple-notes-light'],
    [undefined, 'apple-notes-light'],
  ])('%j loads as %j', (stored, theme) => {
    expect(validCodeBlockTheme(stored)).toBe(theme);
  });

  it('swaps the theme class on every editor container', () => {
    document.body.innerHTML = '<div class="block-preview code-theme-apple-notes-light"></div><div class="block-preview"></div>';
    applyCodeBlockTheme(document, 'jetbrains-light');
    expect([...document.querySelectorAll('.block-preview')].map((element) => element.className)).toEqual([
      'block-preview code-theme-jetbrains-light',
      'block-preview code-theme-jetbrains-light',
    ]);
  });
});
