import { afterEach, describe, expect, it, vi } from 'vitest';
import { Schema, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, NodeSelection, TextSelection } from '@milkdown/kit/prose/state';
import { EditorView } from '@milkdown/kit/prose/view';
import { canDeleteCardFile, cardPlugin, cardRemovalRange, collectCards, type CardState } from './cardNodes';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'text*', toDOM: () => ['p', 0] },
    bullet_list: { group: 'block', content: 'list_item+', toDOM: () => ['ul', 0] },
    list_item: { attrs: { checked: { default: null } }, content: 'paragraph block*', defining: true, toDOM: () => ['li', 0] },
    code_block: { group: 'block', attrs: { language: { default: '' }, math: { default: false } }, content: 'text*', code: true, toDOM: () => ['pre', 0] },
    text: {},
  },
  // Inclusive, as the editor's link mark is: text typed at a link's end joins it.
  marks: { link: { attrs: { href: {} }, toDOM: (mark) => ['a', { href: mark.attrs['href'] }, 0] } },
});

const p = (...parts: Array<string | [string, string]>) =>
  schema.nodes['paragraph']!.create(
    null,
    parts.map((part) => (typeof part === 'string' ? schema.text(part) : schema.text(part[0], [schema.marks['link']!.create({ href: part[1] })]))),
  );
const empty = () => schema.nodes['paragraph']!.create();

let view: EditorView | null = null;
afterEach(() => {
  view?.destroy();
  view = null;
});

function editor(blocks: ProseNode[], state: Partial<CardState> = {}, askRemove = vi.fn()) {
  const host = document.createElement('div');
  document.body.append(host);
  const cards: CardState = { playing: () => false, cover: () => null, want: () => {}, ...state };
  view = new EditorView(host, {
    state: EditorState.create({ doc: schema.nodes['doc']!.create(null, blocks), plugins: [cardPlugin(cards, { askRemove })] }),
  });
  return { v: view, askRemove };
}

const blockTexts = (v: EditorView) => {
  const out: string[] = [];
  v.state.doc.forEach((b) => out.push(b.textContent));
  return out;
};

describe('cards in the visual editor', () => {
  it('finds links to local files that are not images', () => {
    const doc = schema.nodes['doc']!.create(null, [
      p(['Budget', 'files/budget.xlsx']),
      p('see ', ['site', 'https://x.test'], ' and ', ['pic', 'images/a.png'], ' and ', ['  ', 'files/blank.pdf']),
      p(['Other', './Other.md']),
    ]);
    expect(collectCards(doc).map((c) => `${c.name} ${c.target}`)).toEqual(['Budget files/budget.xlsx', 'Other ./Other.md']);
    expect([canDeleteCardFile('files/budget.xlsx'), canDeleteCardFile('./Other.md')]).toEqual([true, false]);
  });

  it('draws cards with their type line, and audio with controls and cover', () => {
    const { v } = editor([p(['Budget', 'files/budget.xlsx'])  , p(['Song', 'audio/song.mp3'])], {
      playing: (target) => target === 'audio/song.mp3',
      cover: () => 'data:image/jpeg;base64,/9j/',
    });
    const [budget, song] = [...v.dom.querySelectorAll<HTMLElement>('.visual-attachment-card-content')];
    expect(budget!.dataset['attachmentMeta']).toBe('Excel spreadsheet');
    expect(song!.className).toContain('visual-audio-attachment-card-content is-audio-playing has-audio-cover-art');
    expect(song!.getAttribute('style')).toContain('--audio-cover-art: url("data:image/jpeg;base64,/9j/")');
    const play = v.dom.querySelector('.visual-audio-decoration-play')!;
    expect([play.getAttribute('aria-label'), play.classList.contains('is-pause-control')]).toEqual(['Pause audio', true]);
  });

  it('draws a cover that came while the editor was being made, before its view existed', async () => {
    const covers = new Map<string, string>();
    // The answer comes at once: before the view is made from the state that asked.
    const { v } = editor([p(['Song', 'audio/song.mp3'])], {
      cover: (target) => covers.get(target),
      want: (target) => covers.set(target, 'data:image/jpeg;base64,/9j/'),
    });
    await vi.waitFor(() => expect(v.dom.querySelector('.visual-attachment-card-content')!.className).toContain('has-audio-cover-art'));
  });

  it('typing inside a card goes after it, on a new line when the card ends the line', () => {
    const { v } = editor([p(['Budget', 'files/budget.xlsx'])]);
    v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, 3)));
    const handled = v.someProp('handleTextInput', (f) => f(v, 3, 3, 'x', () => v.state.tr));
    expect(handled).toBe(true);
    expect(blockTexts(v)).toEqual(['Budget', '']);
    expect(v.state.selection.$from.parent.textContent).toBe('');
  });

  it('typing right after a card inside its line goes after it, outside the link', () => {
    const { v } = editor([p(['Budget', 'files/budget.xlsx'], ' notes')]);
    const type = (key: string) => {
      const at = v.state.selection.from;
      return v.someProp('handleTextInput', (f) => f(v, at, at, key, () => v.state.tr)) ?? false;
    };
    v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, 7)));
    expect(type('x')).toBe(true);
    expect([blockTexts(v), v.state.selection.from]).toEqual([['Budgetx notes'], 8]);
    // The next key is past the card: the editor's own typing, which takes no link there.
    expect(type('y')).toBe(false);
    v.dispatch(v.state.tr.insertText('y'));
    expect(blockTexts(v)).toEqual(['Budgetxy notes']);
    expect(collectCards(v.state.doc).map((c) => c.name)).toEqual(['Budget']);
  });

  it('Arrow Down at the end of a line moves the caret after the card of the next line, leaving the note as it was', () => {
    const item = (...blocks: ProseNode[]) => schema.nodes['list_item']!.create(null, blocks);
    const list = (...items: ProseNode[]) => schema.nodes['bullet_list']!.create(null, items);
    const card = () => ['Budget', 'files/budget.xlsx'] as [string, string];
    const cases: Array<{ name: string; blocks: ProseNode[]; at: number; init?: KeyboardEventInit; after: number | null }> = [
      { name: 'a card line below', blocks: [p('above'), p(card())], at: 6, after: 14 },
      { name: 'a card starting the line below', blocks: [p('above'), p(card(), ' notes')], at: 6, after: 14 },
      { name: 'a card later in the line below', blocks: [p('above'), p('see ', card())], at: 6, after: 18 },
      { name: 'from an empty line', blocks: [empty(), p(card())], at: 1, after: 9 },
      { name: 'a list whose first item holds a card', blocks: [p('above'), list(item(p(card())))], at: 6, after: 16 },
      { name: 'the next item holds a card', blocks: [list(item(p('one')), item(p(card())))], at: 6, after: 16 },
      { name: 'a card line after the list', blocks: [list(item(p('one'))), p(card())], at: 6, after: 16 },
      { name: 'not at the end of the line', blocks: [p('above'), p(card())], at: 3, after: null },
      { name: 'a web link below', blocks: [p('above'), p(['site', 'https://x.test'])], at: 6, after: null },
      { name: 'an empty line between', blocks: [p('above'), empty(), p(card())], at: 6, after: null },
      { name: 'the last line', blocks: [p(card()), p('below')], at: 14, after: null },
      { name: 'with Shift', blocks: [p('above'), p(card())], at: 6, init: { shiftKey: true }, after: null },
      { name: 'with Control', blocks: [p('above'), p(card())], at: 6, init: { ctrlKey: true }, after: null },
    ];
    for (const { name, blocks, at, init, after } of cases) {
      const { v } = editor(blocks);
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, at)));
      const before = v.state.doc;
      const handled = v.someProp('handleKeyDown', (f) => f(v, new KeyboardEvent('keydown', { key: 'ArrowDown', ...init }))) ?? false;
      expect({ name, handled, caret: v.state.selection.from }).toEqual({ name, handled: after !== null, caret: after ?? at });
      expect(v.state.doc.eq(before), name).toBe(true);
      view?.destroy();
      view = null;
    }
  });

  it('a key pressed at a card\'s end, where the page takes no typing, goes after the card', () => {
    const press = (blocks: ProseNode[], at: number, init: KeyboardEventInit) => {
      const { v } = editor(blocks);
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, at)));
      const handled = v.someProp('handleKeyDown', (f) => f(v, new KeyboardEvent('keydown', init))) ?? false;
      const caretLine = v.state.selection.$from.parent.textContent;
      const result = { handled, lines: blockTexts(v), caretLine, cards: collectCards(v.state.doc).map((c) => c.name) };
      view?.destroy();
      view = null;
      return result;
    };
    const card = ['Budget', 'files/budget.xlsx'] as [string, string];
    // Ending its line: a new line after it takes the caret (the key only moves it).
    expect(press([p('above'), p(card)], 14, { key: 'x' })).toEqual({ handled: true, lines: ['above', 'Budget', ''], caretLine: '', cards: ['Budget'] });
    // More of the line to come: the character goes in after the card, not into its link.
    expect(press([p(card, ' notes')], 7, { key: 'X', shiftKey: true })).toEqual({ handled: true, lines: ['BudgetX notes'], caretLine: 'BudgetX notes', cards: ['Budget'] });
    expect(press([p(card, ' notes')], 7, { key: 'x', ctrlKey: true }).handled).toBe(false);
    expect(press([p(card, ' notes')], 7, { key: 'Enter' }).handled).toBe(false);
    expect(press([p(card, ' notes')], 1, { key: 'x' }).handled).toBe(false);
  });

  it('Backspace on the empty line after a card asks to remove it', () => {
    const { v, askRemove } = editor([p(['Budget', 'files/budget.xlsx']), empty(), p('text'), empty()]);
    const backspace = (at: number) => {
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, at)));
      return v.someProp('handleKeyDown', (f) => f(v, new KeyboardEvent('keydown', { key: 'Backspace' })));
    };
    expect(backspace(9)).toBe(true);
    expect(askRemove).toHaveBeenCalledTimes(1);
    expect(askRemove.mock.calls[0]![1]).toMatchObject({ name: 'Budget', target: 'files/budget.xlsx' });
    // An empty line below anything else is joined with it, without asking.
    expect(backspace(17)).toBe(true);
    expect(askRemove).toHaveBeenCalledTimes(1);
    expect(blockTexts(v)).toEqual(['Budget', '', 'text']);
    const card = collectCards(v.state.doc)[0]!;
    const range = cardRemovalRange(v.state, card);
    v.dispatch(v.state.tr.delete(range.from, range.to));
    expect(blockTexts(v)).toEqual(['', 'text']);
  });

  it('Space right after a link goes outside it; inside a link or a card it does not', () => {
    const { v } = editor([p('see ', ['site', 'https://x.test'], '!'), p(['Budget', 'files/budget.xlsx'])]);
    const space = (at: number, init: KeyboardEventInit = {}) => {
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, at)));
      return v.someProp('handleKeyDown', (f) => f(v, new KeyboardEvent('keydown', { key: ' ', ...init }))) ?? false;
    };
    const linked = () => {
      const out: string[] = [];
      v.state.doc.descendants((node) => {
        if (node.isText && node.marks.length) out.push(node.text!);
      });
      return out;
    };
    expect([space(6), space(9, { shiftKey: true }), space(9)]).toEqual([false, false, true]);
    v.dispatch(v.state.tr.insertText('x'));
    expect(blockTexts(v)).toEqual(['see site x!', 'Budget']);
    expect(linked()).toEqual(['site', 'Budget']);
    // At a card's end the space goes after the card, as any key there does (its own rule).
    expect(space(20)).toBe(true);
    expect(blockTexts(v)).toEqual(['see site x!', 'Budget', '']);
  });

  it('Backspace at the start of a line joins it with the one before, a task item onto the line above', () => {
    const item = (checked: boolean | null, text: string) => schema.nodes['list_item']!.create({ checked }, p(text));
    const list = (...items: ProseNode[]) => schema.nodes['bullet_list']!.create(null, items);
    const backspace = (blocks: ProseNode[], at: number) => {
      const { v } = editor(blocks);
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, at)));
      const handled = v.someProp('handleKeyDown', (f) => f(v, new KeyboardEvent('keydown', { key: 'Backspace' })));
      const shape: string[] = [];
      v.state.doc.descendants((node) => {
        if (node.type.name === 'list_item') shape.push(`item(${node.childCount})`);
        if (node.type.name === 'paragraph') shape.push(node.textContent);
        return true;
      });
      return { handled, shape };
    };
    // The caret at the start of the second item's text is at 8.
    expect(backspace([list(item(false, 'a'), item(false, 'b'))], 8)).toEqual({ handled: true, shape: ['item(1)', 'ab'] });
    expect(backspace([list(item(null, 'a'), item(null, 'b'))], 8)).toEqual({ handled: true, shape: ['item(2)', 'a', 'b'] });
    expect(backspace([p('one'), p('two')], 6)).toEqual({ handled: true, shape: ['onetwo'] });
    // Nothing before it: the key is still taken.
    expect(backspace([p('one')], 1)).toEqual({ handled: true, shape: ['one'] });
    // Not at the start of the line: the editor's own Backspace.
    expect(backspace([p('one')], 3).handled).toBeFalsy();
  });

  it('Backspace at the start of a line after a maths block or a diagram leaves the line out of its source', () => {
    const code = (language: string, text: string, math = false) => schema.nodes['code_block']!.create({ language, math }, schema.text(text));
    // The caret at the start of the line after the block, then: the blocks' text and what is selected.
    const backspace = (block: ProseNode, line: ProseNode) => {
      const { v } = editor([block, line]);
      v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, block.nodeSize + 1)));
      const handled = v.someProp('handleKeyDown', (f) => f(v, new KeyboardEvent('keydown', { key: 'Backspace' })));
      const { selection } = v.state;
      const selected = selection instanceof NodeSelection ? `block ${selection.node.textContent}` : `caret ${selection.from}`;
      return [handled, blockTexts(v), selected];
    };
    const cases: Array<[string, ProseNode, ProseNode, unknown[]]> = [
      // An ordinary code block takes the line in, as any text block does.
      ['code', code('js', 'x'), p('after'), [true, ['xafter'], 'caret 2']],
      // Maths and diagrams: the block is selected and the line stays text.
      ['$$ maths', code('LaTeX', 'x^2', true), p('after'), [true, ['x^2', 'after'], 'block x^2']],
      ['mermaid', code('mermaid', 'A-->B'), p('after'), [true, ['A-->B', 'after'], 'block A-->B']],
      ['plantuml', code('PlantUML extra', 'a'), p('after'), [true, ['a', 'after'], 'block a']],
      // An empty line goes, and the caret ends the source, as after code.
      ['empty line after maths', code('LaTeX', 'x^2', true), empty(), [true, ['x^2'], 'caret 4']],
    ];
    for (const [name, block, line, expected] of cases) expect(backspace(block, line), name).toEqual(expected);
  });
});
