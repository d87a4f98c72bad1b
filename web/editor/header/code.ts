/**
 * The "Code" formatting action's Markdown: inline code for a short one-line text, a fenced code
 * block otherwise. Pure.
 */

/** Texts longer than this (after trimming) become a code block even on one line. */
const INLINE_CODE_LIMIT = 80;

function longestRun(text: string, char: string): number {
  let longest = 0;
  let run = 0;
  for (const c of text) {
    run = c === char ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  return longest;
}

/** The Markdown that replaces `text`, or null for an empty text. */
export function codeMarkdown(text: string): string | null {
  if (text === '') return null;
  if (text.includes('\n') || text.trim().length > INLINE_CODE_LIMIT) {
    // A tilde fence must also outrun any tilde run inside, or the block would end early.
    const fence = text.includes('```') ? '~'.repeat(Math.max(3, longestRun(text, '~') + 1)) : '```';
    return `${fence}\n${text.replace(/\n$/, '')}\n${fence}`;
  }
  const ticks = '`'.repeat(longestRun(text, '`') + 1);
  const pad = /^[`\s]|[`\s]$/.test(text) ? ' ' : '';
  return `${ticks}${pad}${text}${pad}${ticks}`;
}
