/**
 * Attachment cards: a link to a local file other than an image shows as a card with the file's
 * name and a line giving its type and size; a card of a common audio file also plays it, with
 * the file's cover picture when it has one. This file holds the rules of what is a card and the
 * cards of the read-only preview (completed after it is drawn) with their clicks.
 */
import {
  cardMeta,
  coverArtCss,
  isLoadableSource,
  isPlayableAudio,
  isWebAddress,
  IMAGE_EXTENSIONS,
  noteAttachmentUrl,
  sourceFileName,
  type AttachmentFileInfo,
  type NotesApi,
} from '../../app';
import { bindPlayback, currentAudio, startAudio, stopAudio, type AudioPage } from './audio';

/** Whether a target parses as an absolute URL of any scheme. */
function isAbsoluteUrl(target: string): boolean {
  if (!/^[a-z][a-z0-9+.-]*:/i.test(target)) return false;
  try {
    new URL(target);
    return true;
  } catch {
    return false;
  }
}

/** A link target that names a note (".md", then maybe "?…" or "#…"). */
export function isNoteLink(target: string): boolean {
  return /\.md(?:[?#].*)?$/i.test(target.trim());
}

function namesImage(target: string): boolean {
  const decoded = target
    .split(/([/\\])/)
    .map((segment) => {
      try {
        return decodeURIComponent(segment);
      } catch {
        return segment;
      }
    })
    .join('')
    .toLowerCase();
  return IMAGE_EXTENSIONS.some((extension) => new RegExp(`${extension.replace('.', '\\.')}(?:[?#].*)?$`).test(decoded));
}

/** A link shown as a card: a local file that is not an image (notes included). */
export function isAttachmentLink(target: string): boolean {
  const trimmed = target.trim();
  if (trimmed === '' || trimmed.startsWith('#')) return false;
  if (isAbsoluteUrl(trimmed) || isWebAddress(trimmed) || isLoadableSource(trimmed)) return false;
  return !namesImage(trimmed);
}

/** The name of a preview card: the link text, unless it is empty or reads as a path. */
export function fallbackCardName(label: string, target: string): string {
  const text = label.trim();
  if (text === '' || /[/\\]|%[0-9a-f]{2}/i.test(text)) return sourceFileName(target, 'Attachment');
  return text;
}

/** The remove dialog's message for a card. */
export function removeMessage(label: string, canDelete: boolean): string {
  return `Remove "${label}" from this note?${canDelete ? '' : ' The linked file will stay on disk.'}`;
}

/** One answer per (note, target), kept for the page's lifetime; a failure is kept as null. */
const details = new Map<string, Promise<AttachmentFileInfo | null>>();

export function attachmentDetails(api: Pick<NotesApi, 'getAttachmentFileInfo'>, notePath: string, target: string): Promise<AttachmentFileInfo | null> {
  const key = `${notePath}\n${target}`;
  const known = details.get(key);
  if (known) return known;
  const pending = api.getAttachmentFileInfo(notePath, target).catch((error: unknown) => {
    console.error('Failed to read attachment info', error);
    return null;
  });
  details.set(key, pending);
  return pending;
}

/** Test hook: forgets the cached details. */
export function TEST_clearDetails(): void {
  details.clear();
}

/** What the preview's cards need of the page. */
export interface CardPage extends AudioPage {
  api: Pick<NotesApi, 'getAttachmentFileInfo'>;
}

const PLAY_ICON = '<span class="visual-audio-play-icon" aria-hidden="true"></span>';
const PAUSE_ICON = '<span class="visual-audio-pause-icon" aria-hidden="true"><span></span><span></span></span>';

/** Shows a card (and its play button) as playing or not. */
export function markCardPlaying(card: Element, playing: boolean): void {
  card.classList.toggle('is-audio-playing', playing);
  const button = card.querySelector<HTMLElement>('.visual-audio-play, .visual-audio-decoration-play');
  if (!button) return;
  button.classList.toggle('is-pause-control', playing);
  button.setAttribute('aria-pressed', String(playing));
  button.setAttribute('aria-label', playing ? 'Pause audio' : 'Play audio');
  button.title = playing ? 'Pause' : 'Play';
  button.innerHTML = playing ? PAUSE_ICON : PLAY_ICON;
}

const CARD_ATTRIBUTES = ['data-attachment-source', 'data-attachment-name', 'data-attachment-meta', 'data-attachment-audio-src'];

function clearCard(link: HTMLAnchorElement): void {
  link.classList.remove('visual-attachment-card', 'visual-audio-attachment-card', 'has-audio-cover-art', 'is-audio-playing');
  for (const name of CARD_ATTRIBUTES) link.removeAttribute(name);
  link.style.removeProperty('--audio-cover-art');
  removePlayer(link);
}

function removePlayer(card: HTMLElement): void {
  card.querySelectorAll('.visual-audio-source, .visual-audio-controls').forEach((element) => element.remove());
  card.classList.remove('visual-audio-attachment-card');
  card.removeAttribute('data-attachment-audio-src');
}

function wholeBlockLink(link: HTMLAnchorElement): boolean {
  const block = link.parentElement?.closest('p, li, article, .protyle-block');
  return !!block && block.textContent?.trim() === link.textContent?.trim();
}

function ensurePlayer(page: CardPage, card: HTMLAnchorElement, notePath: string, target: string): void {
  const url = noteAttachmentUrl(notePath, target);
  let audio = card.querySelector<HTMLAudioElement>('audio.visual-audio-source');
  if (!audio) {
    audio = page.doc.createElement('audio');
    audio.className = 'visual-audio-source';
    audio.preload = 'metadata';
    audio.hidden = true;
    const controls = page.doc.createElement('span');
    controls.className = 'visual-audio-controls';
    controls.contentEditable = 'false';
    controls.innerHTML = `<button type="button" class="visual-audio-control visual-audio-play" aria-pressed="false" aria-label="Play audio" title="Play">${PLAY_ICON}</button><button type="button" class="visual-audio-control visual-audio-stop" aria-label="Stop audio" title="Stop"><span class="visual-audio-stop-icon" aria-hidden="true"></span></button>`;
    card.append(audio, controls);
  }
  if (audio.getAttribute('src') !== url) audio.setAttribute('src', url);
  audio.dataset['noteFile'] = notePath;
  card.classList.add('visual-audio-attachment-card');
  card.dataset['attachmentAudioSrc'] = url;
  bindPlayback(page, audio, (element) => markCardPlaying(card, !element.paused && !element.ended));
}

function setCover(card: HTMLElement, dataUrl: string | null | undefined): void {
  const css = coverArtCss(dataUrl);
  card.classList.toggle('has-audio-cover-art', css !== null);
  card.style.setProperty('--audio-cover-art', css ?? 'none');
}

/**
 * Makes the preview's whole-block links to local files into cards and fills in their details
 * when they arrive. Runs after the preview is drawn, after the editor starts and after an insert.
 */
export function completeFallbackCards(page: CardPage, container: ParentNode, notePath: string | null): void {
  const playing = currentAudio();
  if (playing && playing.classList.contains('visual-audio-source') && !playing.isConnected) stopAudio(page, playing);
  container.querySelectorAll<HTMLAnchorElement>('.markdown-fallback a[href]').forEach((link) => {
    const target = link.getAttribute('href') ?? '';
    if (!isAttachmentLink(target) || isNoteLink(target) || !wholeBlockLink(link)) {
      if (link.classList.contains('visual-attachment-card')) clearCard(link);
      return;
    }
    const label = link.dataset['attachmentName'] ?? link.textContent ?? '';
    const name = link.dataset['attachmentSource'] === target ? label : fallbackCardName(link.textContent ?? '', target);
    link.classList.add('visual-attachment-card');
    link.dataset['attachmentSource'] = target;
    link.dataset['attachmentName'] = name;
    link.dataset['attachmentMeta'] ??= cardMeta(target, null);
    link.title = `Show ${name} in Finder`;
    if (!link.querySelector('.visual-audio-controls') && link.textContent !== name) link.textContent = name;
    if (notePath === null) {
      removePlayer(link);
      return;
    }
    if (isPlayableAudio(target)) {
      ensurePlayer(page, link, notePath, target);
      link.dataset['attachmentMeta'] = cardMeta(target, null);
    } else {
      removePlayer(link);
    }
    void attachmentDetails(page.api, notePath, target).then((info) => {
      if (!link.isConnected || link.dataset['attachmentSource'] !== target || page.state.note.path !== notePath) return;
      const shown = info?.name || link.dataset['attachmentName'] || name;
      link.dataset['attachmentName'] = shown;
      link.dataset['attachmentMeta'] = cardMeta(target, info, info === null);
      if (isPlayableAudio(target)) setCover(link, info?.coverArtDataUrl);
      link.title = `Show ${shown} in Finder`;
      const text = [...link.childNodes].find((node) => node.nodeType === 3);
      if (text) text.textContent = shown;
    });
  });
}

/** What a click on a preview card needs. */
export interface CardClickPage extends CardPage {
  activeNote(): string | null;
  reveal(notePath: string, target: string): Promise<void>;
}

/**
 * Clicks on the preview's cards (capture phase): its play and stop buttons, and its body, which
 * reveals the file. Returns true when the click was a card's and is handled.
 */
export function handleFallbackCardClick(page: CardClickPage, event: MouseEvent): boolean {
  const target = event.target as Element | null;
  const card = target?.closest<HTMLAnchorElement>('a.visual-attachment-card');
  if (!card) return false;
  event.preventDefault();
  event.stopPropagation();
  const audio = card.querySelector<HTMLAudioElement>('audio.visual-audio-source');
  if (audio && target!.closest('.visual-audio-stop')) {
    stopAudio(page, audio);
    markCardPlaying(card, false);
    return true;
  }
  if (audio && target!.closest('.visual-audio-play')) {
    if (audio.paused || audio.ended) {
      markCardPlaying(card, true);
      void startAudio(page, audio).then((started) => started || markCardPlaying(card, false));
    } else {
      markCardPlaying(card, false);
      audio.pause();
    }
    return true;
  }
  const note = page.activeNote();
  const source = card.dataset['attachmentSource'];
  if (note && source) void page.reveal(note, source);
  return true;
}
