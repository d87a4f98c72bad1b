import { describe, expect, it, vi } from 'vitest';
import { Schema, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState } from '@milkdown/kit/prose/state';
import { EditorView } from '@milkdown/kit/prose/view';
import type { FolderNode } from '../../app';
import { attachmentLinkAt, installAttachmentMenu, installCardHoverGuard, linkLabel, openLinkedNote, opensNote, type AttachmentMenuHost, type LinkedNoteHost } from './attachmentLinks';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*', toDOM: () => ['p', 0] },
    text: { group: 'inline' },
  },
  marks: {
    link: { attrs: { href: {} }, inclusive: false, toDOM: (mark) => ['a', { href: mark.attrs['href'] }, 0] },
    strong: { toDOM: () => ['strong', 0] },
  },
});

const link = (href: string) => schema.marks['link']!.create({ href });
const text = (value: string, ...marks: ReturnType<typeof link>[]) => schema.text(value, marks);
const p = (...content: ProseNode[]) => schema.nodes['paragraph']!.create(null, content);
const docOf = (...blocks: ProseNode[]) => schema.nodes['doc']!.create(null, blocks);

describe('attachment links in the document', () => {
  const budget = link('attachments/budget.xlsx');
  const doc = docOf(
    p(text('See '), text('Bud', budget), text('get', budget, schema.marks['strong']!.create()), text(' now')),
    p(text('site', link('https://example.com/a.pdf')), text(' '), text('  ', link('files/My%20Song.mp3'))),
  );

  it('finds the whole link around a position, across differently styled text', () => {
    for (const position of [5, 7, 10]) expect(attachmentLinkAt(doc, position)).toEqual({ from: 5, to: 11, target: 'attachments/budget.xlsx', name: 'Budget' });
    expect(attachmentLinkAt(doc, 3)).toBeNull();
  });

  it('ignores web links and names a blank link by its decoded file name', () => {
    expect(attachmentLinkAt(doc, 19)).toBeNull();
    expect(attachmentLinkAt(doc, 24)?.name).toBe('My Song.mp3');
  });

  it.each([
    ['  Report ', 'files/r.pdf', 'Report'],
    ['', 'files/Trip%20(2024).pdf', 'Trip (2024).pdf'],
    ['', 'files/', 'files'],
    ['', '', 'attachment'],
  ])('labels %j → %j as %j', (label, target, expected) => {
    expect(linkLabel(label, target)).toBe(expected);
  });
});

describe('the attachment menu', () => {
  function setup(choice: unknown, editable = true) {
    const host = document.createElement('div');
    document.body.append(host);
    const budget = link('attachments/budget.xlsx');
    const view = new EditorView(host, { state: EditorState.create({ doc: docOf(p(text('Budget', budget)), p(text('plain'))) }) });
    const calls: string[] = [];
    const menu: AttachmentMenuHost = {
      view: () => view,
      editableNote: () => (editable ? '/n/a.md' : null),
      shows: () => true,
      api: { showAttachmentContextMenu: vi.fn(async () => choice as never) },
      locale: () => 'en',
      reveal: async (note, target) => void calls.push(`reveal ${note} ${target}`),
      remove: async (_view, note, range) => void calls.push(`remove ${note} ${range.from}-${range.to} ${range.name}`),
      alert: (message) => void calls.push(`alert ${message}`),
    };
    // A document of its own, so the listeners of one case never see another's clicks.
    const doc = document.implementation.createHTMLDocument();
    doc.body.append(host);
    installAttachmentMenu(doc, menu);
    const rightClick = (element: Element) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      element.dispatchEvent(event);
      return event.defaultPrevented;
    };
    return { view, calls, rightClick, menu };
  }

  it.each([
    [{ action: 'showAttachmentInFinder' }, 'reveal /n/a.md attachments/budget.xlsx'],
    [{ action: 'removeAttachment' }, 'remove /n/a.md 1-7 Budget'],
  ])('runs %j', async (choice, expected) => {
    const { view, calls, rightClick } = setup(choice);
    expect(rightClick(view.dom.querySelector('a')!)).toBe(true);
    await vi.waitFor(() => expect(calls).toEqual([expected]));
    view.destroy();
  });

  it('leaves plain text and read-only notes alone', () => {
    const plain = setup({ action: 'removeAttachment' });
    expect(plain.rightClick(plain.view.dom.querySelectorAll('p')[1]!)).toBe(false);
    const readOnly = setup({ action: 'removeAttachment' }, false);
    expect(readOnly.rightClick(readOnly.view.dom.querySelector('a')!)).toBe(false);
    expect(readOnly.menu.api.showAttachmentContextMenu).not.toHaveBeenCalled();
    plain.view.destroy();
    readOnly.view.destroy();
  });
});

describe('opening a linked note', () => {
  const trees: FolderNode[] = [
    { name: 'Notes', path: '/n', children: [{ name: 'Trip (2024)', path: '/n/Trip (2024)', children: [] }] } as unknown as FolderNode,
  ];

  function host(resolved: Promise<string>) {
    const opened: string[] = [];
    const alerts: string[] = [];
    const saves = vi.fn();
    const h: LinkedNoteHost = {
      api: { resolveAttachmentPath: vi.fn(() => resolved) },
      trees: () => trees,
      collapsedFolders: new Set(['/n', '/n/Trip (2024)', '/other']),
      saveAppState: saves,
      openNoteInFolder: async (path) => void opened.push(path),
      alert: (message) => void alerts.push(message),
    };
    return { h, opened, alerts, saves };
  }

  it('resolves the target without its fragment, expands the ancestors and opens the note', async () => {
    const { h, opened, alerts, saves } = host(Promise.resolve('/n/Trip (2024)/Day.md'));
    await openLinkedNote(h, '/n/a.md', 'Trip%20(2024)/Day.md#Morning');
    expect(h.api.resolveAttachmentPath).toHaveBeenCalledWith('/n/a.md', 'Trip%20(2024)/Day.md');
    expect([opened, alerts]).toEqual([['/n/Trip (2024)/Day.md'], []]);
    expect([...h.collapsedFolders]).toEqual(['/n/Trip (2024)', '/other']);
    expect(saves).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a note outside the folders', () => Promise.resolve('/elsewhere/x.md'), 'The linked note is outside the available note folders.'],
    ['a refusal in plain text', () => Promise.reject('File not found'), 'Could not open linked note.'],
    ['an error with a message', () => Promise.reject(new Error('No such note')), 'No such note'],
  ])('alerts for %s', async (_what, resolved, message) => {
    const { h, opened, alerts } = host(resolved());
    await openLinkedNote(h, '/n/a.md', 'x.md');
    expect([opened, alerts]).toEqual([[], [message]]);
  });

  it.each([
    ['Other.md', true],
    ['notes/Other.MD?x=1', true],
    ['https://example.com/a.md', false],
    ['attachments/a.pdf', false],
    ['#heading.md', false],
  ])('%j opens a note: %s', (target, expected) => {
    expect(opensNote(target)).toBe(expected);
  });
});

describe('the link preview over cards', () => {
  it('hides the pop-ups and keeps the pointer moves from the editor over a card only', () => {
    const doc = document.implementation.createHTMLDocument();
    doc.body.innerHTML = `<div class="block-preview"><p><span class="visual-attachment-card-content">Budget</span> <a href="x">plain</a></p></div>
      <div class="milkdown-link-preview" data-show="true"></div>`;
    installCardHoverGuard(doc);
    const seen: string[] = [];
    doc.body.addEventListener('mousemove', (event) => seen.push((event.target as Element).textContent ?? ''));
    const move = (element: Element) => element.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    move(doc.querySelector('a')!);
    expect([seen, doc.querySelector<HTMLElement>('.milkdown-link-preview')!.dataset['show']]).toEqual([['plain'], 'true']);
    move(doc.querySelector('.visual-attachment-card-content')!);
    expect([seen, doc.querySelector<HTMLElement>('.milkdown-link-preview')!.dataset['show']]).toEqual([['plain'], 'false']);
  });
});
