import { editorViewCtx } from '@milkdown/kit/core';
import { undoDepth } from '@milkdown/kit/prose/history';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { AllSelection, TextSelection, type Selection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { describe, expect, it, vi } from 'vitest';
import { editorInput } from '../markdown/layout';
import { noteSource, pieceWriter, spliceEdit } from '../markdown/splice';
import { markdownParts } from '../markdown/parts';
import { createVisualEngine, insertsTable, mayHoldTable, movePointerAgain, type EngineOptions } from './crepe';
import { destroyTestEditorsAfterEach, testEditorView } from './testing';

destroyTestEditorsAfterEach();

describe('a note that may hold a table', () => {
  it.each([
    ['| a | b |\n| --- | :-: |\n| 1 | 2 |', true],
    ['a | b\n--- | ---\n1 | 2', true],
    ['text\r\n|---|\r\n', true],
    ['Title\n---\n\ntext', false],
    ['- item\n- | pipe in text', false],
    ['', false],
  ])('%j: %s', (markdown, expected) => {
    expect(mayHoldTable(markdown)).toBe(expected);
  });
});

describe('a step that puts a table in', () => {
  it('is told from one that puts in text, or changes a table already there', async () => {
    const view = await testEditorView('| a | b |\n| --- | --- |\n| 1 | 2 |\n\ntext');
    const { doc, tr } = view.state;
    const table = doc.firstChild!;
    expect(insertsTable(view.state.tr.insert(doc.content.size, table))).toBe(true);
    expect(insertsTable(tr.insertText('more', doc.content.size - 1))).toBe(false);
    expect(insertsTable(view.state.tr.insertText('3', 8))).toBe(false);
  });
});

describe('the last pointer move made again once the menus are in', () => {
  /** An editor's element holding a link, and the element the point is over. */
  function setUp(over: 'link' | 'outside') {
    document.body.innerHTML = '<div class="page"><div class="editor"><p><a href="x">link</a></p></div><div class="outside"></div></div>';
    const dom = document.querySelector<HTMLElement>('.editor')!;
    const under = document.querySelector<HTMLElement>(over === 'link' ? '.editor a' : '.outside')!;
    const root = { elementFromPoint: (x: number, y: number) => (x === 12 && y === 34 ? under : null) } as unknown as Document;
    const seen: string[] = [];
    for (const type of ['pointermove', 'mousemove']) {
      document.querySelector('.page')!.addEventListener(type, (event) => {
        const { clientX, clientY, target } = event as MouseEvent;
        seen.push(`${type} ${clientX},${clientY} ${(target as Element).tagName.toLowerCase()}`);
      });
    }
    return { view: { dom, root }, seen };
  }

  it.each<[string, 'link' | 'outside', string[]]>([
    // The block handle follows pointer moves, the link tooltip mouse moves.
    ['over the editor: both moves, at the point, on the element there', 'link', ['pointermove 12,34 a', 'mousemove 12,34 a']],
    ['outside the editor: none', 'outside', []],
  ])('%s', (_name, over, expected) => {
    const { view, seen } = setUp(over);
    movePointerAgain(view, { x: 12, y: 34 });
    expect(seen).toEqual(expected);
  });
});

describe('a note read in parts as the editor is made', () => {
  const section = (n: number) => `## Part ${n}\n\nWords of ${n} with **bold** and a [link](https://example.com/${n}).\n\n- one of ${n}\n- two of ${n}\n  - below ${n}\n\n1. first\n2. second\n\n`;
  const text = Array.from({ length: 6 }, (_, n) => section(n)).join('') + 'The last line.\n';

  it.each([
    ['read at once', true],
    ['read in tasks', false],
  ])('%s: holds the document of the whole text, each block paired with its source, nothing to undo', async (_name, readAtOnce) => {
    const parts = markdownParts(text, 150, 150);
    expect(parts.length).toBeGreaterThan(2);
    const events: string[] = [];
    const engine = await createVisualEngine(engineOptions(parts, readAtOnce, events));
    const whole = await createVisualEngine(engineOptions([text], true, []));
    try {
      await vi.waitFor(() => expect(events).toEqual(['loaded']));
      const view = engine.editor.ctx.get(editorViewCtx);
      expect(view.state.doc.toJSON()).toEqual(whole.document().toJSON());
      expect(view.state.doc.eq(engine.document())).toBe(true);
      expect(undoDepth(view.state)).toBe(0);
      const blocks = engine.readBlocks();
      expect(blocks?.map((block) => text.slice(block.start, block.end))).toEqual(blocks?.map((block) => engine.serialize(block.node.type.schema.topNodeType.create(null, block.node)).trimEnd()));
      // Read at once, the blocks read are the blocks shown: a save finds them unchanged.
      if (readAtOnce) expect(blocks?.every((block, index) => block.node === view.state.doc.child(index))).toBe(true);
    } finally {
      await engine.destroy();
      await whole.destroy();
    }
  });
});

describe('the document replaced by the program', () => {
  const text = '# S\n\nSetext Heading\n==============\n\n- [x] done\n- [ ] open\n\n- a\n  - bY\n';
  const moved = '# S\n\nSetext Heading\n==============\n\n- [ ] open\n- [x] done\n\n- a\n  - bY\n';

  it.each([
    ['outside the undo history', false],
    ['as a step taken back with the last undo', true],
  ])('%s: the blocks read are the blocks shown, so a save finds the untouched ones unchanged', async (_name, undoable) => {
    const engine = await createVisualEngine(engineOptions([text], true, []));
    try {
      engine.replaceDocument(moved, false, undefined, undoable);
      const view = engine.editor.ctx.get(editorViewCtx);
      const blocks = engine.readBlocks();
      expect(blocks?.map((block) => moved.slice(block.start, block.end))).toEqual(['# S', 'Setext Heading\n==============', '- [ ] open\n- [x] done\n\n- a\n  - bY']);
      expect(blocks?.every((block, index) => block.node === view.state.doc.child(index))).toBe(true);
    } finally {
      await engine.destroy();
    }
  });
});

describe('the document replaced by a newer text while the user types', () => {
  const text = '# Back\n\nFirst line.\n\nLast line.\n';
  /** The text of the block the caret (or the selection's `end`) is in, with a bar where it stands. */
  const around = (view: { state: { selection: Selection } }, end: 'anchor' | 'head' = 'head') => {
    const at = view.state.selection[`$${end}`];
    const words = at.parent.textContent;
    return `${words.slice(0, at.parentOffset)}|${words.slice(at.parentOffset)}`;
  };

  it.each([
    ['a line above it changed', '# Back from elsewhere\n\nFirst line.\n\nLast line.\n', 'First line.|'],
    ['a paragraph put in above it', '# Back\n\nNew.\n\nFirst line.\n\nLast line.\n', 'First line.|'],
    ['a paragraph above it taken out', 'First line.\n\nLast line.\n', 'First line.|'],
    ['a line below it changed', '# Back\n\nFirst line.\n\nLast line, changed.\n', 'First line.|'],
    ['its own line changed before it', '# Back\n\nFirst line, rewritten.\n\nLast line.\n', 'First line, rewritten.|'],
  ])('keeps the caret in its place in the text when %s', async (_name, newer, expected) => {
    const engine = await createVisualEngine(engineOptions([text], true, []));
    try {
      const view = engine.editor.ctx.get(editorViewCtx);
      const end = view.state.doc.child(1).content.size + view.state.doc.child(0).nodeSize + 1;
      engine.select(end, end);
      expect(around(view)).toBe('First line.|');
      engine.replaceDocument(newer, true);
      expect(around(view)).toBe(expected);
    } finally {
      await engine.destroy();
    }
  });

  it.each([
    ['at the end of its line', 'after', 'First line. |'],
    ['at the start of its line', 'before', ' |First line.'],
  ])('keeps a space just typed %s, which the newer text holds but its parse drops, and the caret after it', async (_name, where, expected) => {
    const engine = await createVisualEngine(engineOptions([text], true, []));
    try {
      const view = engine.editor.ctx.get(editorViewCtx);
      const start = view.state.doc.child(0).nodeSize + 1;
      const at = where === 'after' ? start + 'First line.'.length : start;
      view.dispatch(view.state.tr.insertText(' ', at));
      engine.select(at + 1, at + 1);
      const newer = where === 'after' ? '# Back from elsewhere\n\nFirst line. \n\nLast line.\n' : '# Back from elsewhere\n\n First line.\n\nLast line.\n';
      engine.replaceDocument(newer, true);
      expect([view.state.doc.child(0).textContent, around(view)]).toEqual(['Back from elsewhere', expected]);
    } finally {
      await engine.destroy();
    }
  });

  it('keeps a selection over the words it held', async () => {
    const engine = await createVisualEngine(engineOptions([text], true, []));
    try {
      const view = engine.editor.ctx.get(editorViewCtx);
      const start = view.state.doc.child(0).nodeSize + 1;
      engine.select(start + 'First '.length, start + 'First line'.length);
      engine.replaceDocument('# Back from elsewhere\n\nFirst line.\n\nLast line.\n', true);
      expect([around(view, 'anchor'), around(view, 'head')]).toEqual(['First |line.', 'First line|.']);
    } finally {
      await engine.destroy();
    }
  });
});

// The text a save writes after a newer text went in as the user typed a space at an end of a line
// and typed on: the line as a save writes it with no newer text at all, the space where the user
// typed it, and the other program's change.
describe('the save after a newer text went in while the user typed a space at an end of a line', () => {
  const ELSEWHERE = '# Back from elsewhere';
  // The space reached the note's text before the newer text was merged with it; or was typed as
  // the newer text was read, not handed over yet (the save writes it); or right after it went in.
  const moments = ['in the newer text', 'not in the newer text yet', 'after the newer text'] as const;
  // A line with a line after it, and the note's last line.
  const cases = ['First line.\n\nLast line.', '- First line.\n\nLast line.', '## First line.\n\nLast line.', 'First line. back back'].flatMap((line) =>
    (['end', 'start'] as const).flatMap((where) => moments.map((moment) => [line, where, moment] as const)),
  );

  /**
   * The note's text saved after " " and then "back" typed at an end of the line, as the controller
   * saves it, with the newer text made of the note's text as it then is (`elsewhere`) put in.
   */
  async function saved(line: string, where: 'end' | 'start', elsewhere: ((text: string) => string) | null, moment: (typeof moments)[number] = 'in the newer text') {
    const text = `# Back\n\n${line}\n`;
    let input = editorInput(text);
    const engine = await createVisualEngine(engineOptions([input.markdown], true, []));
    try {
      const view = engine.editor.ctx.get(editorViewCtx);
      let source = noteSource(text, input, engine.readBlocks())!;
      const save = () => spliceEdit(source, view.state.doc, pieceWriter(engine.serialize, {}));
      // The space typed at the start or the end of the line's words, the caret after it.
      const typeSpace = () => {
        let at = -1;
        view.state.doc.descendants((node, position) => {
          if (node.isText && node.text!.includes('First')) at = position + (where === 'end' ? node.nodeSize : 0);
        });
        view.dispatch(view.state.tr.insertText(' ', at));
        engine.select(at + 1, at + 1);
      };
      if (moment !== 'after the newer text') typeSpace();
      if (elsewhere) {
        // The note's text holds the space once the editor handed it over (its report, a save).
        const newer = elsewhere(moment === 'in the newer text' ? save().text : text);
        input = editorInput(newer);
        engine.replaceDocument(input.markdown, true);
        source = noteSource(newer, input, engine.readBlocks())!;
      }
      if (moment === 'after the newer text') typeSpace();
      view.dispatch(view.state.tr.insertText('back'));
      return save().text;
    } finally {
      await engine.destroy();
    }
  }

  it.each(cases)('%j, typed at its %s, %s', async (line, where, moment) => {
    const alone = await saved(line, where, null);
    const first = line.split('\n')[0]!;
    expect(alone).toContain(where === 'end' ? `${first} back\n` : `back${first.replace(/^[-#]+ /, '')}\n`);
    const elsewhere = (text: string) => text.replace('# Back\n', `${ELSEWHERE}\n`);
    expect(await saved(line, where, elsewhere, moment)).toBe(elsewhere(alone));
  });
});

describe('a note that ends in a block the library puts an empty paragraph after', () => {
  it.each([
    ['a task list', '# Tasks\n\n- [ ] one\n- [ ] two\n'],
    ['a quote', 'text\n\n> quoted\n'],
    ['code', '```\ncode\n```\n'],
  ])('%s: that paragraph is no step to undo, once the user first puts the caret in it', async (_name, text) => {
    const engine = await createVisualEngine(engineOptions([text], true, []));
    try {
      const view = engine.editor.ctx.get(editorViewCtx);
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
      expect(view.state.doc.lastChild?.type.name).toBe('paragraph');
      expect(view.state.doc.lastChild?.content.size).toBe(0);
      expect(undoDepth(view.state)).toBe(0);
    } finally {
      await engine.destroy();
    }
  });
});

function engineOptions([markdown, ...rest]: string[], readAtOnce: boolean, events: string[]): EngineOptions {
  const host = document.createElement('div');
  document.body.append(host);
  return {
    host,
    markdown: markdown!,
    rest,
    readAtOnce,
    loaded: () => events.push('loaded'),
    loadFailed: () => events.push('failed'),
    notePath: '/notes/Long.md',
    editable: () => true,
    spellcheck: false,
    selectionToolbar: false,
    onReport: () => {},
    changed: () => {},
    userActed: () => false,
    pickFile: () => {},
    focusNoteList: () => {},
    commitNow: () => {},
    newItemMarker: () => '\u200B'.repeat(8),
    plugins: [],
    context: { notePath: '/notes/Long.md', bulletBaseline: () => '' },
  };
}

describe('the direction of the blocks drawn', () => {
  const ARABIC = '\u0645\u0631\u062d\u0628\u0627';
  /** Each drawn block as "tag dir", in order, where the block takes its direction from its text or not. */
  const directions = (surface: HTMLElement) =>
    [...surface.querySelectorAll('p, h1, h2, li, blockquote, pre')].map((block) => `${block.tagName.toLowerCase()} ${block.getAttribute('dir') ?? '-'}`);

  // The note ends on code, so the editor puts the empty paragraph after it that the user can type in.
  it('each paragraph, heading, quote and list item, and one the user makes, from its own text; code left to right', async () => {
    const engine = await createVisualEngine(engineOptions([`# Plan\n\n${ARABIC} words.\n\n> quote\n\n- one\n- [ ] task\n\n\`\`\`\n${ARABIC}\n\`\`\`\n`], true, []));
    try {
      const surface = engine.surface()!;
      expect(directions(surface)).toEqual(['h1 auto', 'p auto', 'blockquote auto', 'p auto', 'li auto', 'p auto', 'li auto', 'p auto', 'pre -', 'p auto']);
      const view = engine.editor.ctx.get(editorViewCtx);
      let end = -1;
      view.state.doc.descendants((node, position) => {
        if (node.isText && node.text === `${ARABIC} words.`) end = position + node.nodeSize;
      });
      view.dispatch(view.state.tr.split(end).insertText(ARABIC));
      expect(directions(surface).slice(1, 3)).toEqual(['p auto', 'p auto']);
    } finally {
      await engine.destroy();
    }
  });
});

/**
 * Pastes `data` (clipboard text by type) into an engine over `markdown` with the caret right after
 * the first `after`, and reads the outcome with `read` (given the caret's place before the paste).
 */
async function withPaste<T>(
  markdown: string,
  after: string,
  data: Record<string, string>,
  read: (engine: Awaited<ReturnType<typeof createVisualEngine>>, view: EditorView, at: number) => T,
): Promise<T> {
  const engine = await createVisualEngine(engineOptions([markdown], true, []));
  try {
    const view = engine.editor.ctx.get(editorViewCtx);
    let at = -1;
    view.state.doc.descendants((node, position) => {
      if (at < 0 && node.isText && node.text!.includes(after)) at = position + node.text!.indexOf(after) + after.length;
    });
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    const event = new Event('paste', { cancelable: true }) as ClipboardEvent;
    Object.defineProperty(event, 'clipboardData', { value: { getData: (type: string) => data[type] ?? '', types: Object.keys(data) } });
    if (data['text/html']) view.pasteHTML(data['text/html'], event);
    else view.pasteText(data['text/plain'] ?? '', event);
    return read(engine, view, at);
  } finally {
    await engine.destroy();
  }
}

describe('a paste into a table cell', () => {
  const TABLE = '| Name | Qty |\n|:-----|----:|\n| apple | 1 |\n| pear | 22 |\n';
  const TABLE_TEXT = '| q | r |\n|---|---|\n| 1 | 2 |';

  /** The engine's Markdown after pasting `data` with the caret right after `after`. */
  const pasted = (markdown: string, after: string, data: Record<string, string>) =>
    withPaste(markdown, after, data, (engine) => engine.markdown());

  it.each<[string, string, Record<string, string>, string]>([
    ['two paragraphs: one line of the cell', 'pear', { 'text/plain': 'plain A\n\nplain B' }, '| pearplain A<br>plain B | 22 |'],
    ['two lines: the cell break, not an escaped line feed', 'pear', { 'text/plain': 'line1\nline2' }, '| pearline1<br>line2 | 22 |'],
    ['a list: its items on lines of the cell, marks kept', 'apple', { 'text/plain': '- one\n- **two**' }, '| appleone<br>**two** | 1 |'],
    ['a Markdown table into a body cell: its text', 'apple', { 'text/plain': TABLE_TEXT }, '| apple\\| q \\| r \\|<br>\\|---\\|---\\|<br>\\| 1 \\| 2 \\| | 1 |'],
    ['a Markdown table into the header cell: its text', 'Name', { 'text/plain': TABLE_TEXT }, '| Name\\| q \\| r \\|<br>\\|---\\|---\\|<br>\\| 1 \\| 2 \\| | Qty |'],
    ['one line: as before', 'pear', { 'text/plain': 'one *word*' }, '| pearone *word* | 22 |'],
  ])('%s', async (_name, after, data, row) => {
    const rows = ['| Name | Qty |', '| :- | -: |', '| apple | 1 |', '| pear | 22 |'];
    const expected = rows.map((line) => (line.startsWith(`| ${after} `) ? row : line));
    // Still the one table, the pasted row changed and nothing else (the editor's trailing break aside).
    const lines = (await pasted(TABLE, after, data)).split('\n').filter((line) => line !== '' && line !== '<br />');
    expect(lines).toEqual(expected);
  });

  it.each<[string, Record<string, string>]>([
    ['Markdown', { 'text/plain': TABLE_TEXT }],
    ['HTML', { 'text/html': '<table><tr><th>q</th><th>r</th></tr><tr><td>1</td><td>2</td></tr></table>', 'text/plain': 'q\tr\n1\t2' }],
  ])('a %s table pasted after a paragraph keeps its columns without alignment', async (_name, data) => {
    expect(await pasted('para\n', 'para', data)).toContain('| q | r |\n| - | - |\n| 1 | 2 |');
  });
});

describe('a line of plain text pasted inside a paragraph', () => {
  /** The paragraph's text after pasting `plain` with the caret right after `after` (in `markdown`). */
  const pastedInto = (markdown: string, after: string, plain: string) =>
    withPaste(markdown, after, { 'text/plain': plain }, (_engine, view, at) => {
      const block = view.state.doc.resolve(at).parent;
      return { text: block.textContent, json: block.toJSON() as unknown };
    });

  // The blanks at the ends of the copied text and inside it are the user's: reading the text as
  // Markdown, as a paste does, must not take them away.
  it.each([
    ['a blank before it', 'Velvet qnuhuve alpha.\n', 'qnuhuve', ' pasted words', 'Velvet qnuhuve pasted words alpha.'],
    ['a blank after it', 'Velvet qnuhuve alpha.\n', 'Velvet ', 'pasted words ', 'Velvet pasted words qnuhuve alpha.'],
    ['two blanks inside it', 'Velvet qnuhuve alpha.\n', 'qnuhuve', ' a  b', 'Velvet qnuhuve a  b alpha.'],
    ['a tab before it, in an item', '- one qnuhuve two\n', 'qnuhuve', '\tx', 'one qnuhuve\tx two'],
    ['Markdown in it, read as before', 'Velvet qnuhuve alpha.\n', 'qnuhuve', ' one *word*', 'Velvet qnuhuve one word alpha.'],
  ])('%s', async (_name, markdown, after, plain, expected) => {
    expect((await pastedInto(markdown, after, plain)).text).toBe(expected);
  });

  it('takes the marks of the text pasted into, as a paste of plain words does', async () => {
    const { json } = await pastedInto('Velvet **bold qnuhuve** alpha.\n', 'qnuhuve', ' more');
    expect(JSON.stringify(json)).toContain('"marks":[{"type":"strong","attrs":{"marker":"*"}}],"text":"bold qnuhuve more"');
  });
});

describe('an edit over a selection that takes in the front matter acts on the body, the front matter kept', () => {
  const FILE = '---\ntitle: T\n---\nFirst line.\n\nSecond line.\n';
  const FRONT = '---\ntitle: T\n---';

  /** An engine over FILE, its view and where the body starts (the first position after the front matter). */
  async function setUp() {
    const engine = await createVisualEngine(engineOptions([editorInput(FILE).markdown], true, []));
    const view = engine.editor.ctx.get(editorViewCtx);
    const body = view.state.doc.firstChild!.nodeSize + 1;
    return { engine, view, body };
  }
  const event = (type: string, init: Record<string, unknown> = {}) => Object.assign(new Event(type, { bubbles: true, cancelable: true }), init);
  const keydown = (key: string) => new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });

  type Select = (doc: ProseNode, body: number) => Selection;
  const all: Select = (doc) => new AllSelection(doc);
  const fromFront: Select = (doc, body) => TextSelection.create(doc, 3, body + 'First '.length);
  const withinFront: Select = (doc) => TextSelection.create(doc, 1, 6);

  it.each<[string, Select, string, string, string?]>([
    ['Select All, Backspace', all, 'Backspace', ''],
    ['Select All, Delete', all, 'Delete', ''],
    ['Select All, a letter typed', all, 'x', 'x'],
    ['Select All, a cut: the body is what it copies', all, 'cut', '', 'First line.\n\nSecond line.\n'],
    ['Select All, a paste', all, 'paste', 'pasted'],
    ['a selection from the front matter into the body, a letter typed', fromFront, 'x', 'xline.\n\nSecond line.'],
    ['a selection from the front matter into the body, Backspace', fromFront, 'Backspace', 'line.\n\nSecond line.'],
    ['a selection inside the front matter, a letter typed: at the start of the body', withinFront, 'x', 'xFirst line.\n\nSecond line.'],
  ])('%s', async (_name, select, action, body, copied) => {
    const { engine, view, body: start } = await setUp();
    try {
      view.dispatch(view.state.tr.setSelection(select(view.state.doc, start)));
      const clipboard: Record<string, string> = {};
      const clipboardData = { getData: (type: string) => (type === 'text/plain' ? 'pasted' : ''), types: ['text/plain'], clearData: () => {}, setData: (type: string, text: string) => (clipboard[type] = text) };
      if (action === 'cut' || action === 'paste') view.dom.dispatchEvent(event(action, { clipboardData }));
      else if (view.dom.dispatchEvent(keydown(action)) && action.length === 1) view.dispatch(view.state.tr.insertText(action));
      const markdown = engine.markdown();
      expect(markdown.startsWith(`${FRONT}\n`)).toBe(true);
      expect(markdown.slice(FRONT.length).replace(/<br \/>/g, '').trim()).toBe(body);
      if (copied !== undefined) expect(clipboard['text/plain']).toBe(copied);
    } finally {
      await engine.destroy();
    }
  });
});

describe('the caret in a note with front matter', () => {
  it.each<[string, 'at the start of the body' | 'kept', ((doc: ProseNode, body: number) => Selection) | null]>([
    ['the editor made', 'at the start of the body', null],
    ['put at the start of the note (Ctrl+Home)', 'at the start of the body', (doc) => TextSelection.create(doc, 1)],
    ["put on the front matter's last line (Up from the first line)", 'at the start of the body', (doc, body) => TextSelection.create(doc, body - 3)],
    ['a selection inside the front matter, to be copied', 'kept', (doc) => TextSelection.create(doc, 1, 6)],
  ])('%s: %s', async (_name, expected, select) => {
    const engine = await createVisualEngine(engineOptions([editorInput('---\ntitle: T\n---\nFirst line.\n').markdown], true, []));
    try {
      const view = engine.editor.ctx.get(editorViewCtx);
      const body = view.state.doc.firstChild!.nodeSize + 1;
      const selection = select?.(view.state.doc, body);
      if (selection) view.dispatch(view.state.tr.setSelection(selection));
      const { anchor, head } = view.state.selection;
      expect([anchor, head]).toEqual(expected === 'kept' ? [selection!.anchor, selection!.head] : [body, body]);
    } finally {
      await engine.destroy();
    }
  });
});
