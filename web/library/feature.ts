import type { FeatureSet, Page, PageState } from '../app';
import { applyMetadataDocument, baseNameWithoutMd, closeOpenNote, dropMissingFavorites, dropNote, folderPaths, titleFromText } from '../app';
import { boardShown } from './context';
import { bindLibrary, installLibraryListeners } from './handlers';
import { patchDrawnList, patchFolderBar, patchLanes, patchNoteList, recordOverlays } from './lanePatch';
import { listToolbarView, listView } from './listView';
import { folderSortMode, listFolder, openNoteInFolder, reloadShownNotes, selectFolder } from './navigation';
import { deleteOpenNote } from './noteActions';
import { showLibraryChange } from './showChange';
import { currentMetadata, saveMetadata, saveMetadataSoon, setMetadata } from './store';
import { treeFooterView, treeTitleEndView, treeTitleStartView, treeView } from './treeView';

/** True when the list or board shows the notes of `folder` (a board shows its subfolders' too). */
function shownFolder(state: Readonly<PageState>, folder: string): boolean {
  if (!state.library.folder) return false;
  return folder === state.library.folder || (boardShown(state) && folder.startsWith(`${state.library.folder}/`));
}

function dropFavoritesOfMissingFolders(page: Page): boolean {
  const dropped = dropMissingFavorites(currentMetadata(page), folderPaths(page.state.library.trees));
  if (dropped.changed) setMetadata(page, dropped.model);
  return dropped.changed;
}

/** Recomputes the favourite notes' titles from their text; saves once when any changed. */
async function refreshFavoriteTitles(page: Page): Promise<void> {
  const { state } = page;
  let changed = false;
  const titles = { ...state.metadata.favoriteTitleByFile };
  for (const path of Object.keys(state.metadata.favoriteByFile)) {
    if (!state.metadata.favoriteByFile[path]) continue;
    let text: string;
    try {
      text = await page.api.readFile(path);
    } catch {
      continue;
    }
    const title = titleFromText(text.replace(/[\u200b-\u200d\ufeff]/g, ''), baseNameWithoutMd(path));
    if (titles[path] !== title) {
      titles[path] = title;
      changed = true;
    }
  }
  if (!changed) return;
  state.metadata.favoriteTitleByFile = titles;
  await saveMetadata(page);
}

/** The library's registration with the frame. */
export const libraryFeature: FeatureSet = {
  name: 'library',
  startup: {
    applyMetadata: (page, document) => setMetadata(page, applyMetadataDocument(document)),
    dropMissingFavorites: dropFavoritesOfMissingFolders,
    refreshFavoriteTitles,
    saveMetadata: async (page) => {
      await saveMetadata(page);
    },
  },
  navigation: {
    folderSortMode,
    listFolder,
    selectFolder,
    openNoteInFolder: (page, notePath) => openNoteInFolder(page, notePath),
    deleteOpenNote,
  },
  events: {
    noteFileChanged(page, payload) {
      // The main window moved or deleted the note itself and keeps the lists and the metadata.
      if (payload.fromApp === true) return;
      const { state } = page;
      let dropped = false;
      if (payload.action === 'deleted' && state.metadata.favoriteByFile[payload.path]) {
        setMetadata(page, dropNote(currentMetadata(page), payload.path).model);
        dropped = true;
      }
      if (dropFavoritesOfMissingFolders(page)) dropped = true;
      if (dropped) saveMetadataSoon(page);
      const folder = payload.path.slice(0, payload.path.lastIndexOf('/'));
      // The one listing this event costs (the editor session reads only the open note). A sync
      // download's note: its folder event that follows lists the folder once for all.
      if (shownFolder(state, folder) && payload.fromSync !== true) {
        const listed = state.library.folder;
        reloadShownNotes(page).then(
          async () => {
            if (state.library.folder !== listed) return;
            const gone = payload.action === 'deleted' && state.note.path === payload.path;
            if (gone && !(await page.features.editor.keepsUnsavedNote(page, payload.path))) {
              if (state.library.folder !== listed || state.note.path !== payload.path) return;
              closeOpenNote(state);
              showLibraryChange(page, { editorLane: true });
            } else if (dropped) {
              showLibraryChange(page);
            } else {
              patchNoteList(page);
            }
          },
          (error: unknown) => console.error('Failed to reload notes', error),
        );
      } else if (dropped) {
        showLibraryChange(page);
      }
    },
    noteContentSaved(page, payload) {
      // A favourite's remembered title follows its text once it is saved (main window only).
      const { state } = page;
      if (page.isReducedShell() || !state.metadata.favoriteByFile[payload.path]) return;
      const title = titleFromText(payload.content.replace(/[\u200b-\u200d\ufeff]/g, ''), baseNameWithoutMd(payload.path));
      if (state.metadata.favoriteTitleByFile[payload.path] === title) return;
      state.metadata.favoriteTitleByFile = { ...state.metadata.favoriteTitleByFile, [payload.path]: title };
      saveMetadataSoon(page);
      patchFolderBar(page);
    },
  },
  lanes: {
    patchList: (page) => patchDrawnList(page),
    patchFolderBar,
    patchLanes: (page) => patchLanes(page),
    showLibraryChange,
    recordOverlays,
  },
  views: {
    treeTitleStart: treeTitleStartView,
    treeTitleEnd: treeTitleEndView,
    tree: treeView,
    treeFooter: treeFooterView,
    listToolbar: listToolbarView,
    list: listView,
  },
  bind: {
    installOnce: installLibraryListeners,
    page: bindLibrary,
  },
};
