import { describe, expect, it } from 'vitest';

import { codeMarkdown } from './code';

describe('codeMarkdown', () => {
  const eighty = 'x'.repeat(80);
  it.each([
    ['empty does nothing', '', null],
    ['a word becomes inline code', 'value', '`value`'],
    ['80 characters stay inline', eighty, `\`${eighty}\``],
    ['81 characters make a block', `${eighty}y`, `\`\`\`\n${eighty}y\n\`\`\``],
    ['white space around counts not against the limit', `  ${eighty}  `, `\` ${`  ${eighty}  `} \``],
    ['a line break makes a block', 'a\nb', '```\na\nb\n```'],
    ['a backtick inside takes a longer run', 'a`b', '``a`b``'],
    ['a backtick at an end is padded', '`a', '`` `a ``'],
    ['white space at an end is padded', ' a', '`  a `'],
    ['a double backtick run takes three', 'a``b', '```a``b```'],
    ['three backticks inside use a tilde fence', 'x ```\ny', '~~~\nx ```\ny\n~~~'],
    ['a tilde fence outruns tildes inside', '```\n~~~~\n', '~~~~~\n```\n~~~~\n~~~~~'],
    ['non-ASCII counts characters', 'é'.repeat(80), `\`${'é'.repeat(80)}\``],
  ])('%s', (_name, text, expected) => {
    expect(codeMarkdown(text)).toBe(expected);
  });
});
