import type { Page } from '../app';
import { isJiraView } from '../app';
import { availableWidth, boardLayout, clamp, LIST_WIDTH, resizedBoard, TREE_WIDTH } from './widths';

/**
 * Resizing the folder lane and the note lane (or the board) by their separators. The widths are
 * laid on the shell as they change, without a render; the app state is saved when the resize ends
 * (the folder lane's width is not kept across launches).
 */

interface Resize {
  lane: 'tree' | 'files';
  handle: HTMLElement;
  pointerId: number;
  startX: number;
  treeWidth: number;
  fileListWidth: number;
  jiraBoardWidth: number;
}

const running = new WeakMap<Page, Resize>();

/** W of the page as it stands: the window's width less the folder bar and the resizers. */
export function pageAvailableWidth(page: Page): number {
  const { state } = page;
  return availableWidth(page.win.innerWidth, state.frame.sidebar.width, state.frame.sidebar.collapsed);
}

/** Lays the state's widths on the shell (the board's after the window's width). */
export function applyWidths(page: Page): void {
  const { state } = page;
  const shell = page.mount.querySelector<HTMLElement>('main.shell');
  if (!shell) return;
  shell.style.setProperty('--tree-width', `${state.frame.sidebar.width}px`);
  shell.style.setProperty('--file-list-width', `${state.settings.fileListWidth}px`);
  if (!isJiraView(state)) return;
  const layout = boardLayout(pageAvailableWidth(page), state.settings.jiraBoardWidth, state.settings.jiraEditorHidden);
  shell.style.setProperty('--jira-board-width', `${layout.board}px`);
  shell.style.setProperty('--jira-editor-width', `${layout.editor}px`);
  shell.classList.toggle('is-jira-editor-collapsed', state.settings.jiraEditorHidden);
}

function endResize(page: Page): void {
  const resize = running.get(page);
  if (!resize) return;
  running.delete(page);
  page.doc.body.classList.remove('is-resizing-lanes');
  try {
    if (resize.handle.hasPointerCapture?.(resize.pointerId)) resize.handle.releasePointerCapture(resize.pointerId);
  } catch {
    // the capture is already gone
  }
  page.scheduleAppStateSave();
}

function startResize(page: Page, lane: 'tree' | 'files', handle: HTMLElement, event: PointerEvent): void {
  endResize(page);
  const { state } = page;
  event.preventDefault();
  try {
    handle.setPointerCapture(event.pointerId);
  } catch {
    // synthetic pointers cannot be captured; the moves still reach the handle's document
  }
  page.doc.body.classList.add('is-resizing-lanes');
  running.set(page, {
    lane,
    handle,
    pointerId: event.pointerId,
    startX: event.clientX,
    treeWidth: state.frame.sidebar.width,
    fileListWidth: state.settings.fileListWidth,
    jiraBoardWidth: boardLayout(pageAvailableWidth(page), state.settings.jiraBoardWidth, state.settings.jiraEditorHidden).board,
  });
}

function moveResize(page: Page, event: PointerEvent): void {
  const resize = running.get(page);
  if (!resize || event.pointerId !== resize.pointerId) return;
  const { state } = page;
  const travel = event.clientX - resize.startX;
  if (resize.lane === 'tree') {
    state.frame.sidebar.width = clamp(resize.treeWidth + travel, TREE_WIDTH.min, TREE_WIDTH.max);
  } else if (isJiraView(state)) {
    const next = resizedBoard(pageAvailableWidth(page), resize.jiraBoardWidth, travel);
    const hiding = next.editorHidden !== state.settings.jiraEditorHidden;
    state.settings.jiraBoardWidth = next.boardWidth;
    state.settings.jiraEditorHidden = next.editorHidden;
    // The show-editor strip comes and goes with the editor: once hidden, the separator sits on
    // the window's edge, and the strip is the way back.
    if (hiding && page.features.lanes.patchBoard(page)) return;
  } else {
    state.settings.fileListWidth = clamp(resize.fileListWidth + travel, LIST_WIDTH.min, LIST_WIDTH.max);
  }
  applyWidths(page);
}

/** Binds the two separators of a full render. */
export function bindResizers(page: Page, root: HTMLElement): void {
  const pairs: ['tree' | 'files', string][] = [
    ['tree', '.lane-resizer-tree'],
    ['files', '.lane-resizer-list'],
  ];
  for (const [lane, selector] of pairs) {
    const handle = root.querySelector<HTMLElement>(selector);
    if (!handle) continue;
    handle.addEventListener('pointerdown', (event) => {
      if (event.button === 0) startResize(page, lane, handle, event);
    });
    handle.addEventListener('lostpointercapture', () => endResize(page));
  }
}

/** Document listeners of the resize, installed once. */
export function installResize(page: Page): void {
  page.doc.addEventListener('pointermove', (event) => moveResize(page, event));
  page.doc.addEventListener('pointerup', () => endResize(page));
  page.doc.addEventListener('pointercancel', () => endResize(page));
  page.win.addEventListener('blur', () => endResize(page));
}
