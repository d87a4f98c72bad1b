import { describe, expect, it } from 'vitest';
import { debugLogFileName, debugLogText, errorText, retryDelayToast, rootDisplayName } from './texts';

describe('sync texts', () => {
  it.each([
    [new Error('disk full'), 'disk full'],
    [new Error(''), 'Unknown error.'],
    ['offline', 'offline'],
    ['   ', 'Unknown error.'],
    [null, 'Unknown error.'],
    [{ message: 'not an error object' }, 'Unknown error.'],
  ])('the error text of %o is %s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it.each([
    [60, 'Automatic iCloud sync interval: 1 minute.'],
    [300, 'Automatic iCloud sync interval: 5 minutes.'],
    [900, 'Automatic iCloud sync interval: 15 minutes.'],
  ])('announces %i seconds', (seconds, toast) => {
    expect(retryDelayToast(seconds)).toBe(toast);
  });

  it('writes the debug lines oldest first with a final line feed, or the one line about none', () => {
    expect(debugLogText([{ message: 'a' }, { message: 'b' }])).toBe('a\nb\n');
    expect(debugLogText([])).toBe('No iCloud sync debug entries have been collected in this session.\n');
  });

  it('names the log by the UTC time without colons', () => {
    expect(debugLogFileName(new Date(Date.UTC(2026, 11, 14, 9, 5, 7, 42)))).toBe('kestova-icloud-debug-2026-12-14T09-05-07.042Z.log');
  });

  it.each([
    ['/home/a/Notes', 'Notes'],
    ['C:\\Users\\a\\Work', 'Work'],
    ['/home/a/', 'this folder'],
  ])('shows %s as %s', (path, name) => {
    expect(rootDisplayName(path)).toBe(name);
  });
});
