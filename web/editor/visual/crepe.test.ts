import { describe, expect, it } from 'vitest';
import { insertsTable, mayHoldTable, movePointerAgain } from './crepe';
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
