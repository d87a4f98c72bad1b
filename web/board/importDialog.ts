import type { ImportMode } from '../app';
import { askChoice } from '../ui/dialogs';

/**
 * The modal that asks how dropped Markdown files come into a folder: "Copy" (focused) keeps the
 * originals, "Move" removes them; Cancel, Escape or a click on the backdrop answer null.
 */
export function askImportMode(doc: Document, count: number): Promise<ImportMode | null> {
  return askChoice<ImportMode>(doc, {
    title: `Import ${count} Markdown ${count === 1 ? 'file' : 'files'}?`,
    message: 'Copy keeps the original files. Move places them in this folder and removes the originals.',
    label: 'Import Markdown files',
    className: 'import-dialog',
    choices: [
      { label: 'Copy', className: 'button button-primary dialog-confirm import-copy', value: 'copy' },
      { label: 'Move', className: 'button button-danger import-move', value: 'move' },
    ],
    focus: 0,
  });
}
