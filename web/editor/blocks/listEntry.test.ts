import { describe, expect, it } from 'vitest';
import { createPageState } from '../../app/state';
import { attachmentCounts } from '../../app';
import { note } from '../../app/testing';
import { refreshNoteEntry } from './listEntry';

describe('the open note in the list while typing', () => {
  it('updates the summary and strip in place when the attachments change', () => {
    const state = createPageState();
    state.settings.attachmentPreviewMode = 'images';
    state.library.files = [note('/n/a.md')];
    document.body.innerHTML = `<div class="file-list"><div class="file-item" data-file="${encodeURIComponent('/n/a.md')}"><div class="file-item-title"><span class="note-audio-indicator"></span><span>a</span></div></div></div>`;
    const text = '# Trip\n\n![x](images/x.png)\n\n![y](./y.png)\n\n[z](files/z.zip)';
    refreshNoteEntry(state, document, '/n/a.md', text);
    const item = document.querySelector('.file-item')!;
    expect(item.querySelector('.file-attachment-summary')!.textContent).toBe('Contains files: 2 images, 1 other file');
    expect(item.querySelectorAll('.file-attachment-previews img')).toHaveLength(2);
    expect(item.querySelector('.file-item-title span:last-child')!.textContent).toBe('a');
    refreshNoteEntry(state, document, '/n/a.md', '# Trip');
    expect(item.querySelector('.file-attachment-summary')).toBeNull();
    expect(state.library.files[0]!.attachmentCounts).toEqual({ images: 0, audio: 0, other: 0 });
  });

  describe('after an edit', () => {
    const path = '/n/a.md';
    const before = '# Trip\n\n![x](images/x.png)\n\nplain words\n';
    const counted = { images: 1, audio: 0, other: 0 };
    /** A state whose entry was made from `before`, its counts then marked so that a recount shows. */
    function madeFromBefore() {
      const state = createPageState();
      state.library.files = [note(path)];
      refreshNoteEntry(state, document, path, before);
      expect(state.library.files[0]!.attachmentCounts).toEqual(counted);
      state.library.files[0]!.attachmentCounts = { images: 9, audio: 9, other: 9 };
      return state;
    }
    const typed = (text: string, from: string, to: string) => {
      const after = text.replace(from, to);
      const start = text.indexOf(from);
      return { after, edit: { before: text, changed: { start, end: start + to.length } } };
    };

    it.each([
      ['keeps the entry for an edit of plain lines', 'plain words', 'plain new words', () => {}, false],
      ['counts again for an edit that writes a link', 'plain words', '[doc](files/doc.pdf)', () => {}, true],
      ['counts again once the list was made anew', 'plain words', 'plain new words', (state: ReturnType<typeof createPageState>) => {
        state.library.files = [{ ...state.library.files[0]! }];
      }, true],
    ])('%s', (_name, from, to, between, recounted) => {
      const state = madeFromBefore();
      between(state);
      const { after, edit } = typed(before, from, to);
      refreshNoteEntry(state, document, path, after, edit);
      const counts = state.library.files[0]!.attachmentCounts;
      if (recounted) expect(counts).toEqual(attachmentCounts(after));
      else expect(counts).toEqual({ images: 9, audio: 9, other: 9 });
    });

    it('counts again for an edit of a text the entry was not made from', () => {
      const state = madeFromBefore();
      const other = before.replace('plain', 'other');
      const { after, edit } = typed(other, 'words', 'word');
      refreshNoteEntry(state, document, path, after, edit);
      expect(state.library.files[0]!.attachmentCounts).toEqual(counted);
    });

    it('follows a run of edits from the text each one left', () => {
      const state = madeFromBefore();
      let text = before;
      for (const [from, to] of [['words', 'words!'], ['plain', 'plainer'], ['words!', 'words ![y](images/y.png)']] as const) {
        const { after, edit } = typed(text, from, to);
        refreshNoteEntry(state, document, path, after, edit);
        text = after;
      }
      expect(state.library.files[0]!.attachmentCounts).toEqual({ images: 2, audio: 0, other: 0 });
    });
  });
});
