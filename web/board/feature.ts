import type { FeatureSet, Page } from '../app';
import { isJiraView } from '../app';
import { alertFailure, listBoard, moveLane, sortBoard, toggleBoardView } from './boardActions';
import { boardFooterView, boardStyleView, boardToolbarView, boardView } from './boardView';
import { installDrags } from './drag';
import { installFileDrops } from './fileDrop';
import { installKeyboard } from './keyboard';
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
  if (focusCard) page.setFocusTarget({ lane: 'files', path: page.state.note.path });
  page.render();
}

/** The handlers of a full render: lanes, cards' lane buttons, the toolbar, the reveal strip. */
function bindBoard(page: Page, root: HTMLElement): void {
  const { state } = page;
  bindResizers(page, root);
  applyWidths(page);
  if (!isJiraView(state)) return;
  const lane = root.querySelector<HTMLElement>('.lane-list');
  if (!lane) return;
  lane.querySelector('.jira-layout-button')?.addEventListener('click', () => {
    state.board.layoutMenuOpen = !state.board.layoutMenuOpen;
    page.doc.querySelector('.fixed-tooltip')?.classList.remove('is-visible');
    page.render();
  });
  for (const choice of lane.querySelectorAll<HTMLElement>('[data-jira-lane-width]')) {
    choice.addEventListener('click', () => {
      const value = choice.dataset.jiraLaneWidth ?? '';
      if (!LANE_WIDTHS.includes(value) || value === state.settings.jiraLaneWidth) return;
      state.settings.jiraLaneWidth = value;
      page.scheduleAppStateSave();
      page.render();
    });
  }
  lane.querySelector('.jira-title-height-switch')?.addEventListener('click', () => {
    state.settings.jiraLaneTitleHeight = state.settings.jiraLaneTitleHeight === 'two-lines' ? 'one-line' : 'two-lines';
    page.scheduleAppStateSave();
    page.render();
  });
  lane.querySelector('.jira-sort-button')?.addEventListener('click', () => report(sortBoard(page), 'Could not sort notes.'));
  const reveal = lane.querySelector<HTMLElement>('.jira-editor-reveal');
  const shell = lane.querySelector<HTMLElement>('.jira-board-shell');
  if (reveal && shell) {
    // The strip sits left of the board's vertical scroll bar, when the board has one.
    reveal.style.setProperty('--jira-scrollbar-offset', `${shell.offsetWidth - shell.clientWidth}px`);
  }
  reveal?.addEventListener('click', () => {
    state.settings.jiraEditorHidden = false;
    state.settings.jiraBoardWidth = revealedBoardWidth(pageAvailableWidth(page));
    page.scheduleAppStateSave();
    page.render();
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
      if (isJiraView(state)) page.render();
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
};
