import { describe, expect, it } from 'vitest';
import { createPageState } from '../../app/state';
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
});
