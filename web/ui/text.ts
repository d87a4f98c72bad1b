const HTML_ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** Makes text from data (names, paths, titles, messages) safe inside markup and attributes. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (char) => HTML_ESCAPES[char] ?? char);
}

/**
 * The text of an error for messages built around it: an exception's non-empty message, else the
 * error itself when it is a string that is not blank (kept untrimmed), else "Unknown error.".
 * The desktop client rejects with plain strings, so both forms reach here.
 */
export function errorMessage(error: unknown): string {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  if (typeof error === 'string' && error.trim() !== '') return error;
  return 'Unknown error.';
}

/**
 * True when the command modifier is held. On Linux that is Ctrl: the Super key belongs to the
 * desktop, so shortcuts written with ⌘ elsewhere use Ctrl here.
 */
export function hasCommandModifier(event: { ctrlKey: boolean }): boolean {
  return event.ctrlKey;
}
