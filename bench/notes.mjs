// Notes the page benchmarks open: Markdown of the kind users write, at a chosen size.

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
