import type { FeatureSet, Page } from '../app';
import { isJiraView } from '../app';
import { alertFailure, listBoard, moveLane, sortBoard, toggleBoardView } from './boardActions';
import { boardFooterView, boardStyleView, boardToolbarView, boardView } from './boardView';
import { installDrags } from './drag';
import { installFileDrops } from './fileDrop';
import { installKeyboard } from './keyboard';
import { patchBoard, placeRevealStrip, recordBoard, redrawBoard } from './patch';
import { applyWidths, bindResizers, installResize, pageAvailableWidth } from './resize';
import { revealedBoardWidth } from './widths';

const RESIZE_RENDER_DELAY_MS = 80;
const LANE_WIDTHS = ['slim', 'medium', 'large'];

const decode = (value: string | undefined) => {
  try {
    return decodeURIComponent(value ?? '');
  } catch {
    return value ?? '';
  }
};

function report(promise: Promise<unknown>, what: string): void {
  promise.catch((error: unknown) => console.error(what, error));
}

function closeLayoutMenu(page: Page, focusCard: boolean): void {
  page.state.board.layoutMenuOpen = false;
  redrawBoard(page, focusCard ? { lane: 'files', path: page.state.note.path } : null);
}

/**
 * The handlers of a full render: the separators, and the board's toolbar, cards' lane buttons and
 * reveal strip, delegated on the note lane and the board, which a patch of the board leaves.
 */
function bindBoard(page: Page, root: HTMLElement): void {
  const { state } = page;
  bindResizers(page, root);
  applyWidths(page);
  if (!isJiraView(state)) return;
  const lane = root.querySelector<HTMLElement>('.lane-list');
  if (!lane) return;
  recordBoard(page);
  placeRevealStrip(lane);
  lane.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !isJiraView(state)) return;
    if (target.closest('.jira-layout-button')) {
      state.board.layoutMenuOpen = !state.board.layoutMenuOpen;
      page.doc.querySelector('.fixed-tooltip')?.classList.remove('is-visible');
      redrawBoard(page);
      return;
    }
    const width = target.closest<HTMLElement>('[data-jira-lane-width]')?.dataset.jiraLaneWidth;
    if (width !== undefined) {
      if (!LANE_WIDTHS.includes(width) || width === state.settings.jiraLaneWidth) return;
      state.settings.jiraLaneWidth = width;
      page.scheduleAppStateSave();
      redrawBoard(page);
      return;
    }
    if (target.closest('.jira-title-height-switch')) {
      state.settings.jiraLaneTitleHeight = state.settings.jiraLaneTitleHeight === 'two-lines' ? 'one-line' : 'two-lines';
      page.scheduleAppStateSave();
      redrawBoard(page);
      return;
    }
    if (target.closest('.jira-sort-button')) {
      report(sortBoard(page), 'Could not sort notes.');
      return;
    }
    if (target.closest('.jira-editor-reveal')) {
      state.settings.jiraEditorHidden = false;
      state.settings.jiraBoardWidth = revealedBoardWidth(pageAvailableWidth(page));
      page.scheduleAppStateSave();
      redrawBoard(page);
    }
  });
  const board = lane.querySelector<HTMLElement>('.jira-board');
  board?.addEventListener('click', (event) => {
    const target = event.target as Element;
    const move = target.closest<HTMLElement>('[data-jira-lane-move]');
    if (move) {
      const key = decode(move.closest<HTMLElement>('[data-jira-lane-key]')?.dataset.jiraLaneKey);
      moveLane(page, key, move.dataset.jiraLaneMove === 'left' ? -1 : 1);
      return;
    }
    const create = target.closest<HTMLElement>('[data-jira-create-folder]');
    if (create) {
      const folder = decode(create.dataset.jiraCreateFolder);
      report(
        page.features.navigation.createNoteInFolder(page, folder).catch((error: unknown) => alertFailure(page, 'Could not create note.', error)),
        'Could not create note.',
      );
    }
  });
}

/** Document and window listeners, once: drags, keys, resizes, the layout menu's closing. */
function installBoard(page: Page): void {
  const { doc, win, state } = page;
  installDrags(page);
  installResize(page);
  installKeyboard(page);
  doc.addEventListener('pointerdown', (event) => {
    if (!state.board.layoutMenuOpen) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('.jira-layout-anchor')) return;
    state.board.layoutMenuOpen = false;
    // Removed in place: a render here would swallow the click that follows.
    page.mount.querySelector('.jira-layout-menu')?.remove();
    const button = page.mount.querySelector('.jira-layout-button');
    button?.classList.remove('is-active');
    button?.setAttribute('aria-expanded', 'false');
  });
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && state.board.layoutMenuOpen) closeLayoutMenu(page, true);
  });
  let resizeTimer: number | null = null;
  win.addEventListener('resize', () => {
    if (!isJiraView(state)) return;
    if (resizeTimer !== null) win.clearTimeout(resizeTimer);
    resizeTimer = win.setTimeout(() => {
      resizeTimer = null;
      // The board's widths follow the window's; nothing else of the page depends on it.
      if (isJiraView(state)) redrawBoard(page);
    }, RESIZE_RENDER_DELAY_MS);
  });
}

/** The board's registration with the frame. */
export const boardFeature: FeatureSet = {
  name: 'board',
  startup: {
    installFileDropListeners: installFileDrops,
  },
  navigation: {
    listBoard,
    toggleBoardView,
  },
  views: {
    board: boardView,
    boardToolbar: boardToolbarView,
    listFooter: boardFooterView,
    boardStyle: boardStyleView,
  },
  bind: {
    installOnce: installBoard,
    page: bindBoard,
  },
  lanes: {
    patchBoard,
  },
};
