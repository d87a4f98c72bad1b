/**
 * The files a note references: which references are local files, their kind and extension, the
 * counts and previews the note list shows, the addresses under which the page loads them, and the
 * texts of attachment cards. The reference rules are the back end's own, so that the list can be
 * brought up to date while the user types and still agree with what the back end lists later.
 */
import type { AttachmentCounts, AttachmentPreview, FolderNode } from '../api/types';
import { translate, type MessageKey, type TranslateParams } from '../i18n';
import { isUnder } from './paths';

export const IMAGE_EXTENSIONS: readonly string[] = ['.apng', '.avif', '.gif', '.jpg', '.jpeg', '.png', '.svg', '.webp'];

const AUDIO_EXTENSIONS = new Set([
  '.3g2', '.3ga', '.3gp', '.aac', '.aif', '.aifc', '.aiff', '.amr', '.caf', '.flac', '.m4a', '.m4b', '.m4p', '.m4r',
  '.mid', '.midi', '.mp2', '.mp3', '.mpa', '.mpeg', '.oga', '.ogg', '.opus', '.ra', '.ram', '.wav', '.weba', '.wma',
]);

/** Audio a card can play; the other audio formats are counted as audio but get ordinary cards. */
const PLAYABLE_AUDIO = new Set(['.aac', '.flac', '.m4a', '.mp3', '.oga', '.ogg', '.opus', '.wav']);

export const isImageExtension = (extension: string): boolean => IMAGE_EXTENSIONS.includes(extension);
export const isAudioExtension = (extension: string): boolean => AUDIO_EXTENSIONS.has(extension);
export const isPlayableAudio = (target: string): boolean => PLAYABLE_AUDIO.has(sourceExtension(target));

/**
 * Percent-encodes everything but the unreserved characters (letters, digits, "-", "_", ".", "~").
 * Unlike encodeURIComponent it escapes "(" and ")" too, so an address never ends a Markdown
 * destination early, whatever the note's folder is called.
 */
export function encodeUnreserved(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

/** The address under which the editor shows an image of a note. */
export function noteImageUrl(notePath: string, source: string): string {
  return `notes-image://asset?note=${encodeUnreserved(notePath)}&src=${encodeUnreserved(source)}`;
}

/** The address under which the page loads any other file of a note (thumbnails, audio). */
export function noteAttachmentUrl(notePath: string, source: string): string {
  return `notes-attachment://asset/?${new URLSearchParams({ note: notePath, src: source }).toString()}`;
}

/** The `src` of a notes-image address, or null when the text is not one or has no source. */
export function sourceOfNoteImageUrl(address: string): string | null {
  if (!/^notes-image:\/\/asset\?/i.test(address)) return null;
  try {
    return new URL(address).searchParams.get('src');
  } catch {
    return null;
  }
}

/** Sources the webview loads as they stand; never rewritten, deleted or dragged out. */
export function isLoadableSource(source: string): boolean {
  return /^(?:https?:|data:|blob:|notes-image:)/i.test(source);
}

const BARE_DOMAIN = /^(?:www\.)?[a-z0-9-]+(?:\.[a-z0-9-]+)+(?:[/?#:]|$)/i;

/** Web and mail addresses, including bare host names such as docs.test/page or photo.png. */
export function isWebAddress(target: string): boolean {
  const unescaped = target.trim().replace(/\\([[\]()])/g, '$1');
  if (/^(?:https?:|mailto:)/i.test(unescaped)) return true;
  if (/(?:^|[[("\s])(?:https?:\/+|mailto:)/i.test(unescaped.replace(/\\/g, '/'))) return true;
  return BARE_DOMAIN.test(unescaped.replace(/^[\t\n\r "'([\]]+/, ''));
}

/** A reference to a file beside the note: not a web address, anchor, data, blob or asset URL. */
export function isLocalReference(target: string): boolean {
  const trimmed = target.trim();
  if (isWebAddress(trimmed)) return false;
  return !/^(?:data:|blob:|#|notes-image:|notes-attachment:)/i.test(trimmed);
}

/** One pass over "%XX" escapes; the text as written when they do not make valid UTF-8. */
export function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text.replace(/%(?![0-9a-f]{2})/gi, '%25'));
  } catch {
    return text;
  }
}

/** ".png" for "img/A.PNG?x=1": the last segment's text from its last dot, lower case; "" without. */
export function sourceExtension(source: string): string {
  const decoded = percentDecode(source.split(/[?#]/)[0]!);
  const segment = decoded.slice(Math.max(decoded.lastIndexOf('/'), decoded.lastIndexOf('\\')) + 1);
  const dot = segment.lastIndexOf('.');
  return dot < 0 ? '' : segment.slice(dot).toLowerCase();
}

/** The file name shown for a source: its last non-empty segment, each segment decoded alone. */
export function sourceFileName(source: string, fallback = ''): string {
  const segments = source.split(/[/\\]/).map(percentDecode).filter((segment) => segment !== '');
  return segments[segments.length - 1] ?? fallback;
}

const DESTINATION = String.raw`(<[^>]+>|(?:\\.|[^)\s])+)(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\)`;
/** A character of a link's text: an escape (the app writes "\]") or any but "]". */
const LABEL_CHAR = String.raw`(?:\\.|[^\]\\])`;
const DESCRIPTION_CHAR = String.raw`\\.|[^[\]\\]`;
/**
 * An image's description: escapes, and brackets that pair up (two deep), as "![a [b] c](x.png)"
 * is an image; an unpaired "[" is not part of one.
 */
export const IMAGE_DESCRIPTION = String.raw`(?:${DESCRIPTION_CHAR}|\[(?:${DESCRIPTION_CHAR}|\[(?:${DESCRIPTION_CHAR})*\])*\])*`;
const MARKDOWN_IMAGE = new RegExp(String.raw`!\[${IMAGE_DESCRIPTION}\]\(` + DESTINATION, 'g');
const MARKDOWN_LINK = new RegExp(String.raw`(?:^|[^!\\])\[(${LABEL_CHAR}+)\]\(` + DESTINATION, 'g');

function attributeValues(text: string, tag: string, attribute: string): string[] {
  const re = new RegExp(String.raw`<${tag}\b[^>]*\b${attribute}\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))[^>]*>`, 'gi');
  return [...text.matchAll(re)].map((m) => m[1] ?? m[2] ?? m[3]!);
}

const stripAngles = (text: string) => (/^<.*>$/s.test(text) ? text.slice(1, -1) : text);

function imageSources(text: string): string[] {
  return [...[...text.matchAll(MARKDOWN_IMAGE)].map((m) => stripAngles(m[1]!)), ...attributeValues(text, 'img', 'src')];
}

/** `MARKDOWN_LINK` tried at one place only (`lastIndex`). */
const MARKDOWN_LINK_AT = new RegExp(MARKDOWN_LINK.source, 'y');

function linkMatches(text: string): Array<{ label: string; target: string }> {
  const out: Array<{ label: string; target: string }> = [];
  // What `MARKDOWN_LINK` matches, one match after the other, tried only where a match can start:
  // on the character before a "[" (or on a "[" that opens the text). Searched for along the text,
  // the pattern, which starts with almost any character, took WebKit's engine about 4 ms for a
  // 40 KB note, read twice whenever a note opens.
  let from = 0;
  for (let bracket = text.indexOf('['); bracket >= 0; bracket = text.indexOf('[', bracket + 1)) {
    const start = Math.max(0, bracket - 1);
    if (start < from) continue;
    MARKDOWN_LINK_AT.lastIndex = start;
    const match = MARKDOWN_LINK_AT.exec(text);
    if (!match) continue;
    out.push({ label: match[1]!, target: stripAngles(match[2]!) });
    // The next link may begin right after this one's ")" (its "[" was not consumed as "not !").
    from = start + match[0].length;
  }
  return out;
}

function linkTargets(text: string): string[] {
  return [
    ...linkMatches(text).map((m) => m.target),
    ...attributeValues(text, 'a', 'href'),
    ...attributeValues(text, 'audio', 'src'),
    ...attributeValues(text, 'source', 'src'),
  ];
}

/** The extension of a link target that counts as an attachment (not a note, not an image), or null. */
function attachmentExtension(target: string): string | null {
  if (!isLocalReference(target)) return null;
  const extension = sourceExtension(target);
  return extension === '.md' || isImageExtension(extension) ? null : extension;
}

/**
 * The references the attachment rules read in a text, in their order, as one text: two texts give
 * the same counts and previews when this is the same for both.
 */
export function attachmentReferences(text: string): string {
  return JSON.stringify([imageSources(text), linkTargets(text), linkMatches(text)]);
}

/** Local images, audio files and other files a note text references, each occurrence counted. */
export function attachmentCounts(text: string): AttachmentCounts {
  const counts: AttachmentCounts = { images: 0, audio: 0, other: 0 };
  for (const source of imageSources(text)) if (isLocalReference(source)) counts.images++;
  for (const target of linkTargets(text)) {
    const extension = attachmentExtension(target);
    if (extension === null) continue;
    if (isAudioExtension(extension)) counts.audio++;
    else counts.other++;
  }
  return counts;
}

/** Distinct local images in order, then distinct attachment files; a file without an extension takes its label's. */
export function attachmentPreviews(text: string): AttachmentPreview[] {
  const seen = new Set<string>();
  const out: AttachmentPreview[] = [];
  for (const source of imageSources(text)) {
    if (!isLocalReference(source) || seen.has(source)) continue;
    seen.add(source);
    out.push({ source, kind: 'image', extension: sourceExtension(source) });
  }
  let labelExtensions: Map<string, string> | null = null;
  for (const target of linkTargets(text)) {
    const extension = attachmentExtension(target);
    if (extension === null || seen.has(target)) continue;
    seen.add(target);
    let shown = extension;
    if (shown === '') {
      labelExtensions ??= new Map(linkMatches(text).map((m) => [m.target, sourceExtension(m.label)]));
      shown = labelExtensions.get(target) ?? '';
    }
    out.push({ source: target, kind: 'file', extension: shown });
  }
  return out;
}

/**
 * "Contains files: 2 images, 1 audio, 3 other files" in the language of `tr` (English by default),
 * or "" when the note has none.
 */
export function attachmentSummary(
  counts: AttachmentCounts,
  tr: (key: MessageKey, params?: TranslateParams) => string = (key, params) => translate('en', key, params),
): string {
  const parts: string[] = [];
  if (counts.images > 0) parts.push(counts.images === 1 ? tr('files.oneImage') : tr('files.images', { count: counts.images }));
  if (counts.audio > 0) parts.push(tr('files.audio', { count: counts.audio }));
  if (counts.other > 0) parts.push(counts.other === 1 ? tr('files.oneOtherFile') : tr('files.otherFiles', { count: counts.other }));
  return parts.length > 0 ? tr('files.containsFiles', { list: parts.join(', ') }) : '';
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "500 B", "1.5 KB", "10 KB"; "" for a count that is not a finite, non-negative number. */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = unit === 0 || value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${UNITS[unit]}`;
}

const TYPE_LABELS: Record<string, string> = {
  PDF: 'PDF document',
  DOC: 'Word document',
  DOCX: 'Word document',
  XLS: 'Excel spreadsheet',
  XLSX: 'Excel spreadsheet',
  PPT: 'PowerPoint presentation',
  PPTX: 'PowerPoint presentation',
  ZIP: 'ZIP archive',
  CSV: 'CSV file',
  TXT: 'Text file',
  JSON: 'JSON file',
};

/** "PDF document", "XYZ file" or "File", from a file name or a notes-attachment address. */
export function typeLabel(nameOrAddress: string): string {
  let name = nameOrAddress;
  if (/^notes-attachment:/i.test(name)) {
    try {
      name = new URL(name).searchParams.get('src') ?? '';
    } catch {
      name = '';
    }
  }
  const extension = sourceExtension(name).slice(1).toUpperCase();
  if (extension === '') return 'File';
  return TYPE_LABELS[extension] ?? `${extension} file`;
}

/** The details the back end gives of an attachment, as far as a card needs them. */
export interface CardDetails {
  name: string;
  sizeBytes: number;
}

/** The second line of a card: type (or audio format) and, once known, the size. */
export function cardMeta(target: string, details: CardDetails | null | undefined, failed = false): string {
  if (isPlayableAudio(target)) {
    const extension = sourceExtension(details?.name || target);
    const kind = extension ? `${extension} audio` : 'Audio';
    const size = details ? sizeText(details.sizeBytes) : '';
    return size ? `${kind} · ${size}` : kind;
  }
  if (failed) return 'File';
  if (!details) return typeLabel(target);
  const size = sizeText(details.sizeBytes);
  return size ? `${typeLabel(details.name)} · ${size}` : typeLabel(details.name);
}

const COVER_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

/**
 * The CSS value that shows an audio file's cover picture: `url("…")` with the data URL as a CSS
 * string, or null when the picture is not a base64 data URL of an allowed image type.
 */
export function coverArtCss(dataUrl: string | null | undefined): string | null {
  if (!dataUrl) return null;
  const match = /^data:([^;,]+);base64,[A-Za-z0-9+/=\s]*$/i.exec(dataUrl);
  if (!match || !COVER_TYPES.includes(match[1]!.toLowerCase())) return null;
  return `url(${cssString(dataUrl)})`;
}

/** A CSS string literal holding `text`. */
export function cssString(text: string): string {
  return `"${text.replace(/[\\"\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `).replace(/\0/g, '\ufffd')}"`;
}

/**
 * The folder name the back end will use for a copy: blanks trimmed and collapsed, "/", ":", "\"
 * and NUL made "-", and the default for an empty name, "." or "..", so the folder stays beside
 * the note.
 */
export function cleanFolderName(requested: string, image: boolean): string {
  const fallback = image ? 'images' : 'attachments';
  const trimmed = requested.trim();
  if (trimmed === '') return fallback;
  const name = trimmed.replace(/[/:\\\0]/g, '-').replace(/\s+/g, ' ');
  return name === '.' || name === '..' ? fallback : name;
}

/**
 * The folder that shows the audio indicator for a note playing in `noteFolder`: the deepest folder
 * on the way from a root to it that is visible (the walk stops below a collapsed folder).
 */
export function audioIndicatorFolder(
  trees: readonly FolderNode[],
  noteFolder: string,
  collapsed: ReadonlySet<string>,
): string | null {
  let candidate: string | null = null;
  let level: readonly FolderNode[] = trees;
  for (;;) {
    const next = level.find((node) => isUnder(noteFolder, node.path));
    if (!next) return candidate;
    candidate = next.path;
    if (collapsed.has(next.path)) return candidate;
    level = next.children;
  }
}
