/** The sync panels' texts that follow rules of their own. Pure. */

/** Error objects speak for themselves; a bare non-blank text is the back end's message. */
export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return 'Unknown error.';
}

export const RETRY_DELAYS = [60, 300, 900] as const;

export function isRetryDelay(value: number): boolean {
  return (RETRY_DELAYS as readonly number[]).includes(value);
}

export function retryDelayToast(seconds: number): string {
  const minutes = seconds / 60;
  return `Automatic iCloud sync interval: ${minutes} minute${seconds === 60 ? '' : 's'}.`;
}

export const NO_DEBUG_ENTRIES = 'No iCloud sync debug entries have been collected in this session.';

/** The saved log: the lines oldest first, each ending in a line feed. */
export function debugLogText(entries: readonly { message: string }[]): string {
  if (entries.length === 0) return `${NO_DEBUG_ENTRIES}\n`;
  return `${entries.map((entry) => entry.message).join('\n')}\n`;
}

/** A name that sorts by time and is valid on every file system (no colons). */
export function debugLogFileName(now: Date): string {
  return `kestova-icloud-debug-${now.toISOString().replace(/:/g, '-')}.log`;
}

/** The name a root is shown by in the iCloud messages. */
export function rootDisplayName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? 'this folder' : name;
}
