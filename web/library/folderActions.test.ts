import { describe, expect, it } from 'vitest';
import { folderNameError } from './folderActions';

describe('folder names', () => {
  it.each([
    ['.hidden', 'A folder name cannot start with a dot.'],
    ['.', '“.” and “..” are reserved folder names.'],
    ['..', '“.” and “..” are reserved folder names.'],
    ['Notes.old', null],
    ['…', null],
  ])('%j → %j', (name, error) => {
    expect(folderNameError(name)).toBe(error);
  });
});
