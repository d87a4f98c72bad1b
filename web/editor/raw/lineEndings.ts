/**
 * A text field turns every CRLF and lone CR into LF, and a note typed into it would come back
 * with its line endings changed in every line. The field's text is put back into the note's own
 * line endings: the lines the user did not touch keep their bytes, and new line breaks take the
 * ending the note uses most. Pure.
 */

const BOM = '\uFEFF';

/** `text` as a text field holds it: a field whose value equals this already shows `text`. */
export function asFieldText(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

/** The text with every CRLF and lone CR as LF, and for each of its positions the position in `text`. */
function withFieldBreaks(text: string): { text: string; origin: number[] } {
  const origin: number[] = [];
  let out = '';
  for (let i = 0; i < text.length; i += 1) {
    origin.push(i);
    if (text[i] === '\r') {
      out += '\n';
      if (text[i + 1] === '\n') i += 1;
    } else {
      out += text[i];
    }
  }
  origin.push(text.length);
  return { text: out, origin };
}

/** The line ending `text` uses most: CRLF, lone CR or LF (LF when it has no line break). */
function mostUsedEnding(text: string): string {
  const crlf = (text.match(/\r\n/g) ?? []).length;
  const cr = (text.match(/\r(?!\n)/g) ?? []).length;
  const lf = (text.match(/(?<!\r)\n/g) ?? []).length;
  if (crlf > lf && crlf >= cr) return '\r\n';
  if (cr > lf && cr > crlf) return '\r';
  return '\n';
}

/**
 * The field's text `edited` in the line endings and byte order mark of `note`, the text it was
 * filled from. A text that carries carriage returns did not come through the field and is left
 * as it is.
 */
export function keepNoteLineEndings(note: string, edited: string): string {
  if (edited.includes('\r') || !/[\r\uFEFF]/.test(note)) return edited;
  // The mark is invisible in the field: a field that lost it did not mean to drop it.
  const text = note.startsWith(BOM) && !edited.startsWith(BOM) ? BOM + edited : edited;
  const field = withFieldBreaks(note);
  if (field.text === text) return note;
  const limit = Math.min(field.text.length, text.length);
  let prefix = 0;
  while (prefix < limit && field.text[prefix] === text[prefix]) prefix += 1;
  let suffix = 0;
  while (
    suffix < limit - prefix &&
    field.text[field.text.length - 1 - suffix] === text[text.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  // A kept prefix never ends between the CR and the LF of one line break.
  const start = field.origin[prefix];
  const end = field.origin[field.text.length - suffix];
  const middle = text.slice(prefix, text.length - suffix).replace(/\n/g, mostUsedEnding(note));
  return note.slice(0, start) + middle + note.slice(end);
}

/**
 * Where a position of the field's text `before` stands in `after`, a text that replaced it (a
 * change merged in from the file): unchanged before the replaced part, moved by the change in
 * length after it, and at the end of the new part inside it.
 */
export function positionAfterReplacement(before: string, after: string, position: number): number {
  const limit = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < limit && before[prefix] === after[prefix]) prefix += 1;
  if (position <= prefix) return position;
  let suffix = 0;
  while (suffix < limit - prefix && before[before.length - 1 - suffix] === after[after.length - 1 - suffix]) suffix += 1;
  if (position >= before.length - suffix) return position + after.length - before.length;
  return after.length - suffix;
}
