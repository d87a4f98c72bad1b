import type { NativeFileDropDetail, Page } from '../app';
import { NATIVE_FILE_DROP_EVENT } from '../app';
import { alertFailure, refuseMoveIntoTutorial } from './boardActions';
import { askImportMode } from './importDialog';

/**
 * Files dropped from outside the app: Markdown files onto a folder of the folder bar are imported
 * into it, inside the note lane into the active folder, after the import dialog's choice; any
 * files dropped onto the open note's editor go to the editor.
 */

export const isMarkdownPath = (path: string) => path.toLowerCase().endsWith('.md');

/** Where dropped files would go: a folder, or null when the drop is not an import. */
export function importTarget(page: Page, detail: NativeFileDropDetail): string | null {
  const under = page.doc.elementFromPoint(detail.clientX, detail.clientY);
  const item = under?.closest<HTMLElement>('.lane-tree [data-folder]');
  if (item) {
    try {
      return decodeURIComponent(item.dataset.folder ?? '');
    } catch {
      return item.dataset.folder ?? '';
    }
  }
  if (under?.closest('.lane-list') && page.state.library.folder) return page.state.library.folder;
  return null;
}

/** Asks how to import the files, imports them and tells how many came in. */
export async function importMarkdownFiles(page: Page, paths: readonly string[], folder: string): Promise<void> {
  const mode = await askImportMode(page.doc, paths.length);
  if (!mode || (mode === 'move' && refuseMoveIntoTutorial(page, 'notes', paths, folder))) return;
  const { state } = page;
  try {
    const imported = await page.api.importMarkdownFiles([...paths], folder, mode);
    if (state.library.folder === folder) await page.features.navigation.listFolder(page, folder);
    state.library.trees = await page.api.getTrees();
    page.features.lanes.showLibraryChange(page);
    const count = imported.length;
    page.showToast(`${mode === 'move' ? 'Moved' : 'Copied'} ${count} Markdown ${count === 1 ? 'file' : 'files'}.`);
  } catch (error) {
    alertFailure(page, 'Could not import Markdown files.', error);
  }
}

/** Listens to the shell's file drops (desktop only, once). */
export function installFileDrops(page: Page): void {
  page.win.addEventListener(NATIVE_FILE_DROP_EVENT, (event) => {
    const detail = (event as CustomEvent<NativeFileDropDetail>).detail;
    if (!detail || !Array.isArray(detail.paths) || detail.paths.length === 0) return;
    if (!Number.isFinite(detail.clientX) || !Number.isFinite(detail.clientY)) return;
    const markdown = detail.paths.filter(isMarkdownPath);
    const folder = markdown.length > 0 ? importTarget(page, detail) : null;
    if (folder !== null) {
      importMarkdownFiles(page, markdown, folder).catch((error: unknown) => console.error('Failed to import dropped files', error));
      return;
    }
    // Over the open note's editor, every dropped file (Markdown ones too) goes into the note.
    const under = page.doc.elementFromPoint(detail.clientX, detail.clientY);
    if (page.state.note.path && under?.closest('.lane-editor')) {
      page.features.editor.insertDroppedFiles(page, detail.paths, { x: detail.clientX, y: detail.clientY });
    }
  });
}
