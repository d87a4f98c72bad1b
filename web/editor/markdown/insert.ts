/** Raw-editor text rules: inserting a block at a line boundary, and turning a typed address into a link. */

/** A text with the caret after an edit. */
export interface TextEdit {
  text: string;
  caret: number;
}

function separatorBefore(before: string): string {
  if (before === '' || before.endsWith('\n\n')) return '';
  return before.endsWith('\n') ? '\n' : '\n\n';
}

function separatorAfter(after: string, table: boolean): string {
  if (after === '') return table ? '\n\n' : '';
  if (after.startsWith('\n\n')) return '';
  return after.startsWith('\n') ? '\n' : '\n\n';
}

/**
 * Inserts a Markdown block at the end of the caret's line when that line holds text, else at its
 * start, with blank lines around it where needed. `table` asks for two line breaks after the block
 * even at the end of the text. The caret goes after the block and the separator after it.
 */
export function insertAtLineBoundary(text: string, caret: number, markdown: string, table = false): TextEdit {
  const lineStart = text.lastIndexOf('\n', caret - 1) + 1;
  const nextBreak = text.indexOf('\n', caret);
  const lineEnd = nextBreak < 0 ? text.length : nextBreak;
  const at = text.slice(lineStart, lineEnd).trim() === '' ? lineStart : lineEnd;
  const before = text.slice(0, at);
  const after = text.slice(at);
  const head = before + separatorBefore(before) + markdown + separatorAfter(after, table);
  return { text: head + after, caret: head.length };
}

/** Appends a Markdown block to a text (no raw field to insert into), trailing white space removed. */
export function appendAtEnd(content: string, markdown: string): string {
  const before = content.replace(/\s+$/, '');
  return before + separatorBefore(before) + markdown.replace(/\s+$/, '');
}

const ADDRESS_RE = /(^|[\s([<{])((?:https?:\/\/|mailto:)[^\s<>\]]+)$/;

/**
 * Enter after a typed web or mail address writes it as a Markdown link and starts a new line.
 * Nothing happens for an address in angle brackets or inside a link's target.
 */
export function linkOnEnter(text: string, caret: number): TextEdit | null {
  const before = text.slice(0, caret);
  const match = ADDRESS_RE.exec(before);
  if (!match) return null;
  if (match[1] === '<') return null;
  const start = before.length - match[2]!.length;
  if (before.slice(0, start).endsWith('](')) return null;
  const trailing = /[.,!?;:]*$/.exec(match[2]!)![0];
  const address = match[2]!.slice(0, match[2]!.length - trailing.length);
  if (!isLinkAddress(address)) return null;
  const inserted = `[${address}](${address})${trailing}\n`;
  return { text: before.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}

function isLinkAddress(address: string): boolean {
  try {
    const url = new URL(address);
    if (url.protocol === 'mailto:') return url.pathname !== '';
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}
