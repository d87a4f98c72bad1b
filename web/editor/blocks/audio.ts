/**
 * Audio playback of attachment cards. One audio element plays at a time in the whole page; while
 * it plays, its note is marked in the note list and on the board, and the folder bar marks the
 * deepest visible folder above it. Editor players live outside the page's content, one per (note,
 * target), so playback goes on while the user browses other notes.
 */
import { audioIndicatorFolder, noteAttachmentUrl, type PageState } from '../../app';

/** What playback needs of the page. */
export interface AudioPage {
  state: PageState;
  doc: Document;
  collapsedFolders: ReadonlySet<string>;
}

let current: HTMLAudioElement | null = null;
const editorPlayers = new Map<string, HTMLAudioElement>();
const playerKey = (notePath: string, target: string) => `${notePath}\n${target}`;

/** The audio element that plays or was started last, if any. */
export function currentAudio(): HTMLAudioElement | null {
  return current;
}

/** Makes `audio` the one current element, stopping the one before it. */
export function makeCurrent(page: AudioPage, audio: HTMLAudioElement): void {
  if (current && current !== audio) stopAudio(page, current);
  current = audio;
  refreshPlayingIndicators(page);
}

/** Pauses and rewinds `audio`; it stops being current. */
export function stopAudio(page: AudioPage, audio: HTMLAudioElement): void {
  audio.pause();
  try {
    audio.currentTime = 0;
  } catch {
    // An element without media cannot seek; it is at its start anyway.
  }
  if (current === audio) current = null;
  refreshPlayingIndicators(page);
}

/** Forgets `audio` as current without touching it (it paused by itself). */
export function releaseCurrent(page: AudioPage, audio: HTMLAudioElement): void {
  if (current === audio) current = null;
  refreshPlayingIndicators(page);
}

/** The note whose audio plays now. */
export function playingNote(): string | null {
  return current && !current.paused && !current.ended ? current.dataset['noteFile'] || null : null;
}

/**
 * Marks the playing note's list items and board cards and the folder of the folder bar that shows
 * it, in place (no render), and keeps the page state in step for the next render.
 */
export function refreshPlayingIndicators(page: AudioPage): void {
  const note = playingNote();
  page.state.frame.audioPlayingNote = note;
  const encoded = note === null ? null : encodeURIComponent(note);
  page.doc.querySelectorAll<HTMLElement>('.note-audio-indicator').forEach((indicator) => {
    const item = indicator.closest<HTMLElement>('[data-file]');
    item?.classList.toggle('is-audio-playing-note', encoded !== null && item.dataset['file'] === encoded);
  });
  const folder = note === null ? null : audioIndicatorFolder(page.state.library.trees, note.slice(0, note.lastIndexOf('/')), page.collapsedFolders);
  const encodedFolder = folder === null ? null : encodeURIComponent(folder);
  page.doc.querySelectorAll<HTMLElement>('.tree-item[data-folder]').forEach((row) => {
    const on = encodedFolder !== null && row.dataset['folder'] === encodedFolder;
    row.classList.toggle('is-audio-playing-folder', on);
    row.querySelector('.folder-audio-indicator')?.classList.toggle('is-visible', on);
  });
}

/** The editor's player of a note's audio link, made on first use. */
export function editorPlayer(page: AudioPage, notePath: string, target: string, onChange: (audio: HTMLAudioElement) => void): HTMLAudioElement {
  const key = playerKey(notePath, target);
  let audio = editorPlayers.get(key);
  if (!audio) {
    audio = page.doc.createElement('audio');
    audio.preload = 'metadata';
    audio.src = noteAttachmentUrl(notePath, target);
    audio.dataset['noteFile'] = notePath;
    audio.dataset['attachmentTarget'] = target;
    bindPlayback(page, audio, onChange);
    editorPlayers.set(key, audio);
  }
  return audio;
}

/** Stops and forgets the editor players of `notePath` whose target is no longer linked. */
export function pruneEditorPlayers(page: AudioPage, notePath: string, linkedTargets: ReadonlySet<string>): void {
  for (const [key, audio] of editorPlayers) {
    const [note, target] = key.split('\n') as [string, string];
    if (note === notePath && !linkedTargets.has(target)) {
      stopAudio(page, audio);
      editorPlayers.delete(key);
    }
  }
}

/** Current on play, released on pause, rewound and released at the end; `onChange` after each. */
export function bindPlayback(page: AudioPage, audio: HTMLAudioElement, onChange: (audio: HTMLAudioElement) => void): void {
  if (audio.dataset['visualAudioBound'] === 'true') return;
  audio.dataset['visualAudioBound'] = 'true';
  audio.addEventListener('play', () => {
    makeCurrent(page, audio);
    onChange(audio);
  });
  audio.addEventListener('pause', () => {
    releaseCurrent(page, audio);
    onChange(audio);
  });
  audio.addEventListener('ended', () => {
    try {
      audio.currentTime = 0;
    } catch {
      // nothing to rewind
    }
    releaseCurrent(page, audio);
    onChange(audio);
  });
}

/** Starts `audio` as the current element; a refused start is logged and reported as not playing. */
export async function startAudio(page: AudioPage, audio: HTMLAudioElement): Promise<boolean> {
  makeCurrent(page, audio);
  try {
    await audio.play();
    return true;
  } catch (error) {
    console.error('Failed to play attachment audio', error);
    releaseCurrent(page, audio);
    return false;
  }
}

/** Test hook: forgets every player and the current element. */
export function TEST_resetAudio(): void {
  current = null;
  editorPlayers.clear();
}
