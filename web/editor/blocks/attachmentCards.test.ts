import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPageState } from '../../app/state';
import { folder } from '../../app/testing';
import type { AttachmentFileInfo } from '../../app';
import { completeFallbackCards, fallbackCardName, handleFallbackCardClick, isAttachmentLink, isNoteLink, removeMessage, TEST_clearDetails } from './attachmentCards';
import { currentAudio, makeCurrent, refreshPlayingIndicators, stopAudio, TEST_resetAudio } from './audio';

afterEach(() => {
  TEST_clearDetails();
  TEST_resetAudio();
  document.body.innerHTML = '';
});

describe('what is a card', () => {
  it.each([
    ['files/report.pdf', true],
    ['./Other note.md', true],
    ['audio/song.mp3?t=1', true],
    ['files/a%20b.zip', true],
    ['', false],
    ['  ', false],
    ['#heading', false],
    ['https://x.test/a.pdf', false],
    ['mailto:a@b.test', false],
    ['notes-attachment://asset/?src=a', false],
    ['report.pdf', false],
    ['images/a.PNG', false],
    ['images/a%2Epng#x', false],
    ['data:application/pdf;base64,AA', false],
  ])('%j → %s', (target, card) => {
    expect(isAttachmentLink(target)).toBe(card);
  });

  it.each([
    ['a/Note.MD', true],
    ['a/Note.md#part', true],
    ['a/md', false],
  ])('note link %j → %s', (target, note) => {
    expect(isNoteLink(target)).toBe(note);
  });

  it.each([
    ['Budget', 'files/budget.xlsx', 'Budget'],
    ['  ', 'files/budget.xlsx', 'budget.xlsx'],
    ['files/budget.xlsx', 'files/budget.xlsx', 'budget.xlsx'],
    ['my%20file', 'files/my%20file.txt', 'my file.txt'],
    ['C:\\x', 'files/x', 'x'],
  ])('preview card named from %j and %j is %j', (label, target, name) => {
    expect(fallbackCardName(label, target)).toBe(name);
  });

  it('says whether the file stays', () => {
    expect(removeMessage('Budget', true)).toBe('Remove "Budget" from this note?');
    expect(removeMessage('Other', false)).toBe('Remove "Other" from this note? The linked file will stay on disk.');
  });
});

function cardPage(info: Record<string, AttachmentFileInfo | Error>) {
  const state = createPageState();
  state.note.path = '/n/Trip (2024)/Day.md';
  const api = {
    getAttachmentFileInfo: vi.fn(async (_note: string, target: string) => {
      const answer = info[target];
      if (answer instanceof Error || !answer) throw answer ?? new Error('missing');
      return answer;
    }),
  };
  return { state, doc: document, collapsedFolders: new Set<string>(), api };
}

const preview = (blocks: string[]) => {
  document.body.innerHTML = `<div class="block-preview"><div class="markdown-fallback">${blocks.map((b) => `<article class="protyle-block">${b}</article>`).join('')}</div></div>`;
  return document.body;
};

describe('cards of the preview', () => {
  it('makes whole-block file links cards and fills in their details', async () => {
    const page = cardPage({
      'files/budget.xlsx': { name: 'budget.xlsx', sizeBytes: 1536, coverArtDataUrl: null },
      'audio/song.mp3': { name: 'song.mp3', sizeBytes: 3 * 1024 * 1024, coverArtDataUrl: 'data:image/png;base64,iVBO' },
    });
    const root = preview([
      '<p><a href="files/budget.xlsx">Budget</a></p>',
      '<p><a href="audio/song.mp3">audio/song.mp3</a></p>',
      '<p>see <a href="files/other.pdf">this</a> too</p>',
      '<p><a href="Other.md">Other</a></p>',
      '<p><a href="files/missing.pdf">Gone</a></p>',
    ]);
    completeFallbackCards(page, root, page.state.note.path);
    const [budget, song, inline, noteLink, missing] = [...root.querySelectorAll('a')];
    expect(budget!.className).toBe('visual-attachment-card');
    expect(budget!.dataset['attachmentMeta']).toBe('Excel spreadsheet');
    expect(budget!.title).toBe('Show Budget in Finder');
    expect(song!.dataset['attachmentName']).toBe('song.mp3');
    expect(song!.classList.contains('visual-audio-attachment-card')).toBe(true);
    expect(song!.querySelector('audio')!.getAttribute('src')).toBe('notes-attachment://asset/?note=%2Fn%2FTrip+%282024%29%2FDay.md&src=audio%2Fsong.mp3');
    expect(inline!.classList.contains('visual-attachment-card')).toBe(false);
    expect(noteLink!.classList.contains('visual-attachment-card')).toBe(false);
    await vi.waitFor(() => expect(missing!.dataset['attachmentMeta']).toBe('File'));
    expect(budget!.dataset['attachmentMeta']).toBe('Excel spreadsheet · 1.5 KB');
    expect(song!.dataset['attachmentMeta']).toBe('.mp3 audio · 3.0 MB');
    expect(song!.classList.contains('has-audio-cover-art')).toBe(true);
    expect(song!.style.getPropertyValue('--audio-cover-art')).toContain('data:image/png;base64,iVBO');
    // Asked once per file, however often the preview is completed.
    completeFallbackCards(page, root, page.state.note.path);
    expect(page.api.getAttachmentFileInfo).toHaveBeenCalledTimes(3);
  });

  it('gives no cover for a picture type outside the allowed ones', async () => {
    const page = cardPage({ 'a.ogg': { name: 'a.ogg', sizeBytes: 1, coverArtDataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' } });
    const root = preview(['<p><a href="./a.ogg">a</a></p>']);
    page.api.getAttachmentFileInfo.mockImplementation(async () => ({ name: 'a.ogg', sizeBytes: 1, coverArtDataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' }));
    completeFallbackCards(page, root, page.state.note.path);
    const card = root.querySelector('a')!;
    await vi.waitFor(() => expect(card.dataset['attachmentMeta']).toBe('.ogg audio · 1 B'));
    expect(card.classList.contains('has-audio-cover-art')).toBe(false);
    expect(card.style.getPropertyValue('--audio-cover-art')).toBe('none');
  });

  it('reveals the file on a click on the card body', () => {
    const page = cardPage({});
    const root = preview(['<p><a href="files/r.pdf">R</a></p>']);
    completeFallbackCards(page, root, page.state.note.path);
    const reveal = vi.fn(async () => {});
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    root.querySelector('a')!.dispatchEvent(event);
    const handled = handleFallbackCardClick({ ...page, activeNote: () => page.state.note.path, reveal }, Object.assign(event, {}));
    expect(handled).toBe(true);
    expect(reveal).toHaveBeenCalledWith('/n/Trip (2024)/Day.md', 'files/r.pdf');
  });
});

describe('one audio at a time and its indicators', () => {
  function fakeAudio(note: string): HTMLAudioElement {
    const audio = document.createElement('audio');
    audio.dataset['noteFile'] = note;
    let paused = true;
    Object.defineProperty(audio, 'paused', { get: () => paused });
    audio.play = async () => {
      paused = false;
    };
    audio.pause = () => {
      paused = true;
    };
    return audio;
  }

  it('starting a second stops the first and moves the marks', async () => {
    const state = createPageState();
    state.library.trees = [folder('/r', [folder('/r/a', [folder('/r/a/deep')]), folder('/r/b')])];
    const collapsedFolders = new Set(['/r/a']);
    const page = { state, doc: document, collapsedFolders };
    const enc = encodeURIComponent;
    document.body.innerHTML = ['/r', '/r/a', '/r/b'].map((f) => `<div class="tree-item" data-folder="${enc(f)}"><span class="folder-audio-indicator"></span></div>`).join('') +
      ['/r/a/deep/one.md', '/r/b/two.md'].map((n) => `<div class="file-item" data-file="${enc(n)}"><span class="note-audio-indicator"></span></div>`).join('');
    const first = fakeAudio('/r/a/deep/one.md');
    const second = fakeAudio('/r/b/two.md');
    await first.play();
    makeCurrent(page, first);
    const marked = () => [...document.querySelectorAll('.is-audio-playing-note, .is-audio-playing-folder')].map((e) => decodeURIComponent((e as HTMLElement).dataset['file'] ?? (e as HTMLElement).dataset['folder']!));
    expect(marked()).toEqual(['/r/a', '/r/a/deep/one.md']);
    expect(state.frame.audioPlayingNote).toBe('/r/a/deep/one.md');
    await second.play();
    makeCurrent(page, second);
    expect(first.paused).toBe(true);
    expect(currentAudio()).toBe(second);
    expect(marked()).toEqual(['/r/b', '/r/b/two.md']);
    expect(document.querySelector('.is-audio-playing-folder .folder-audio-indicator')!.classList.contains('is-visible')).toBe(true);
    stopAudio(page, second);
    expect(marked()).toEqual([]);
    expect(state.frame.audioPlayingNote).toBeNull();
    refreshPlayingIndicators(page);
    expect(currentAudio()).toBeNull();
  });
});
