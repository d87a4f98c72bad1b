// Notes the page benchmarks open: Markdown of the kind users write, at a chosen size.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** A note of about `bytes` bytes whose last line is `last`. */
export function noteText(title, bytes, last) {
  const lines = [`# ${title}`, ''];
  for (let section = 1; lines.join('\n').length < bytes; section += 1) {
    lines.push(
      `## Section ${section}`, '',
      `Some words about part ${section} of the plan, with **bold**, *italic* and \`code\`, and a [link](https://example.com/${section}).`,
      'A second sentence that carries the paragraph over more than one line of the editor, as notes do.', '',
      `- first point of ${section}`, `- second point of ${section}`, '  - a point below it', '',
      `- [ ] a task of ${section}`, `- [x] a task done in ${section}`, '',
      `> A quoted remark on section ${section}.`, '',
    );
  }
  lines.push(last, '');
  return lines.join('\n');
}

/**
 * Writes into `folder` the two notes the opening benchmarks compare, "Large" (about 40 KB) and
 * "Small" (about 3 KB), and answers each one's name, path and last line.
 */
export function writeLargeAndSmallNotes(folder) {
  return [['Large', 40 * 1024], ['Small', 3 * 1024]].map(([name, bytes]) => {
    const path = join(folder, `${name}.md`);
    const last = `The last line of the ${name.toLowerCase()} note.`;
    writeFileSync(path, noteText(`${name} note`, bytes, last));
    return { name, path, last };
  });
}
