import type { FeatureSet } from '../app';
import { checkNoteConflict } from './conflicts/check';
import { bindConflictReview, conflictResolverView } from './conflicts/resolver';

/** The sync feature's door: sync status, conflict review, remote folders and the inventory. */
export const syncFeature: FeatureSet = {
  name: 'sync',
  events: {
    noteTextRead(page, path, text) {
      void checkNoteConflict(
        {
          state: page.state,
          getNoteConflict: (notePath) => page.api.getNoteConflict(notePath),
          editorHolds: (notePath) => page.features.editor.holdsNote(page, notePath),
          render: () => page.render(),
          scheduleAppStateSave: () => page.scheduleAppStateSave(),
        },
        path,
        text,
      );
    },
  },
  views: {
    dialogs: conflictResolverView,
  },
  bind: {
    page: bindConflictReview,
    editorLane: bindConflictReview,
  },
};
