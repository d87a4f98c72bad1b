import type { Page } from '../app';
import { findFolder, parentPath, rewriteFolderPaths } from '../app';
import { alertFailure, moveCardToLane, moveNoteToFolder, refuseMoveIntoTutorial, saveMetadata } from './boardActions';
import type { Placement } from './lanes';
import { redrawFolderBar } from './patch';
import { canReceiveFolder, insertBeside, orderedChildren, rootOrder } from './reorder';

/**
 * Pointer drags tracked by the page itself (press, move past 5 px, release): notes onto folders
 * and board lanes with a floating preview, folders among their siblings or into other folders,
 * and user roots among each other (a press on a root's row and a drag, like any folder). One
 * gesture at a time; every mark is removed when it ends.
 *
 * ```
 * pointerdown on an item ─▶ tracking ─(≥ 5 px)─▶ started: marks, preview ─▶ pointerup
 *        └─ released under 5 px: nothing here, the click that follows opens the item
 * ```
 */

const DRAG_THRESHOLD = 5;
const PREVIEW_MAX_WIDTH = 300;
const NOT_A_HANDLE = 'button, input, select, textarea, a, [role="menu"]';
const FOLDER_NOT_A_HANDLE = '.tree-item-disclosure, .tree-item-menu, .tree-item-indicator, .note-audio-indicator';
const MARKS = ['is-dragging-note', 'is-note-drop-target', 'drop-before', 'drop-after', 'is-dragging-folder', 'is-folder-drop-target', 'is-dragging'];

type Gesture =
  | { kind: 'note'; path: string; notes: string[]; item: HTMLElement; x: number; y: number; started: boolean; preview: HTMLElement | null; grab: { x: number; y: number } }
  | { kind: 'folder'; path: string; item: HTMLElement; x: number; y: number; started: boolean; root: boolean };

interface DragSession {
  gesture: Gesture | null;
  /** The next click is swallowed once: it ends a drag that has just been dropped. */
  swallowClick: boolean;
}

const sessions = new WeakMap<Page, DragSession>();

function dragSession(page: Page): DragSession {
  let session = sessions.get(page);
  if (!session) {
    session = { gesture: null, swallowClick: false };
    sessions.set(page, session);
  }
  return session;
}

const decode = (value: string | null | undefined) => {
  try {
    return decodeURIComponent(value ?? '');
  } catch {
    return value ?? '';
  }
};

function clearMarks(page: Page): void {
  for (const mark of MARKS) {
    for (const element of page.doc.querySelectorAll(`.${mark}`)) element.classList.remove(mark);
  }
}

const overMiddle = (element: Element, y: number) => {
  const box = element.getBoundingClientRect();
  return y < box.top + box.height / 2;
};

function elementAt(page: Page, x: number, y: number): Element | null {
  return page.doc.elementFromPoint(x, y);
}

/** The preview: a copy of the item without path, role, tab stop and open menus, at most 300 px wide. */
function makePreview(page: Page, item: HTMLElement, x: number, y: number): { preview: HTMLElement; grab: { x: number; y: number } } {
  const box = item.getBoundingClientRect();
  const preview = item.cloneNode(true) as HTMLElement;
  for (const attribute of ['data-file', 'role', 'tabindex']) preview.removeAttribute(attribute);
  for (const menu of preview.querySelectorAll('.tag-menu, .priority-menu, [role="menu"]')) menu.remove();
  preview.classList.remove('is-dragging-note', 'is-active', 'is-selected');
  preview.classList.add('note-drag-preview');
  preview.setAttribute('aria-hidden', 'true');
  const width = Math.min(box.width, PREVIEW_MAX_WIDTH);
  preview.style.width = `${width}px`;
  const grab = {
    x: Math.max(0, Math.min(x - box.left, width)),
    y: Math.max(0, Math.min(y - box.top, box.height)),
  };
  page.doc.body.append(preview);
  return { preview, grab };
}

/** Where a note dropped at (x, y) would go: a folder of the folder bar, else a board lane. */
type NoteTarget =
  | { kind: 'folder'; element: HTMLElement; folder: string }
  | { kind: 'lane'; element: HTMLElement; folder: string; placement: Placement; card: HTMLElement | null; overSelf: boolean };

function noteTarget(page: Page, x: number, y: number, dragged: string): NoteTarget | null {
  const under = elementAt(page, x, y);
  if (!under) return null;
  const folderItem = under.closest<HTMLElement>('.lane-tree [data-folder], .lane-tree [data-favorite-folder]');
  if (folderItem) {
    return { kind: 'folder', element: folderItem, folder: decode(folderItem.dataset.folder ?? folderItem.dataset.favoriteFolder) };
  }
  const lane = under.closest<HTMLElement>('.jira-lane[data-jira-drop-folder]');
  if (!lane) return null;
  const folder = decode(lane.dataset.jiraDropFolder);
  const card = under.closest<HTMLElement>('.jira-card[data-file]');
  if (card && lane.contains(card)) {
    const path = decode(card.dataset.file);
    if (path === dragged) return { kind: 'lane', element: lane, folder, placement: { kind: 'end' }, card: null, overSelf: true };
    const kind = overMiddle(card, y) ? 'before' : 'after';
    return { kind: 'lane', element: lane, folder, placement: { kind, path }, card, overSelf: false };
  }
  return { kind: 'lane', element: lane, folder, placement: { kind: 'end' }, card: null, overSelf: false };
}

function markNoteTarget(page: Page, target: NoteTarget | null): void {
  clearMarks(page);
  const gesture = dragSession(page).gesture;
  if (gesture?.kind === 'note') gesture.item.classList.add('is-dragging-note');
  if (!target) return;
  target.element.classList.add('is-note-drop-target');
  if (target.kind === 'lane' && target.card && target.placement.kind !== 'end') {
    target.card.classList.add(target.placement.kind === 'before' ? 'drop-before' : 'drop-after');
  }
}

/** Where a folder dropped at (x, y) would go. */
type FolderTarget =
  | { kind: 'sibling'; element: HTMLElement; path: string; after: boolean }
  | { kind: 'into'; element: HTMLElement; path: string }
  | { kind: 'root'; element: HTMLElement | null; path: string; after: boolean };

function folderTarget(page: Page, x: number, y: number, gesture: Extract<Gesture, { kind: 'folder' }>): FolderTarget | null {
  const under = elementAt(page, x, y);
  const item = under?.closest<HTMLElement>('.lane-tree .tree-item[data-folder]') ?? null;
  const dragged = gesture.path;
  if (gesture.root) {
    const roots = page.state.library.trees.filter((root) => !root.isTutorial && !root.isRecentlyDeleted);
    if (item && item.dataset.depth === '0') {
      const path = decode(item.dataset.folder);
      if (path === dragged || !roots.some((root) => root.path === path)) return null;
      return { kind: 'root', element: item, path, after: !overMiddle(item, y) };
    }
    if (!item && under?.closest('.lane-tree') && roots[0]) {
      // Outside any item: only above the middle of the first root, which it then goes before.
      const first = page.doc.querySelector<HTMLElement>(`.lane-tree .tree-item[data-depth="0"][data-folder="${encodeURIComponent(roots[0].path)}"]`);
      if (first && overMiddle(first, y) && roots[0].path !== dragged) return { kind: 'root', element: first, path: roots[0].path, after: false };
    }
    return null;
  }
  if (!item) return null;
  const path = decode(item.dataset.folder);
  if (path === dragged) return { kind: 'sibling', element: item, path, after: false };
  if (parentPath(path) === parentPath(dragged) && item.dataset.depth !== '0') {
    return { kind: 'sibling', element: item, path, after: !overMiddle(item, y) };
  }
  return canReceiveFolder(dragged, path) ? { kind: 'into', element: item, path } : null;
}

function markFolderTarget(page: Page, gesture: Extract<Gesture, { kind: 'folder' }>, target: FolderTarget | null): void {
  clearMarks(page);
  gesture.item.classList.add(gesture.root ? 'is-dragging' : 'is-dragging-folder');
  if (!target?.element || target.path === gesture.path) return;
  if (target.kind === 'into') target.element.classList.add('is-folder-drop-target');
  else target.element.classList.add(target.after ? 'drop-after' : 'drop-before');
}

function endGesture(page: Page): void {
  const session = dragSession(page);
  const gesture = session.gesture;
  if (gesture?.kind === 'note') gesture.preview?.remove();
  clearMarks(page);
  session.gesture = null;
}

function report(promise: Promise<unknown>, what: string): void {
  promise.catch((error: unknown) => console.error(what, error));
}

/** Moves every dragged note (duplicates dropped) into the folder, one after another. */
export async function dropNotesOnFolder(page: Page, notes: readonly string[], folder: string): Promise<void> {
  if (refuseMoveIntoTutorial(page, 'notes', notes, folder)) return;
  for (const path of [...new Set(notes)]) await moveNoteToFolder(page, path, folder);
  page.state.library.selectedFilePaths = [];
  page.state.library.selectionAnchorFilePath = '';
  page.features.lanes.showLibraryChange(page);
}

/** Stores the parent's child order with `dragged` put before or after `target`. */
export async function reorderSiblings(page: Page, dragged: string, target: string, after: boolean): Promise<void> {
  const { state } = page;
  const parent = findFolder(state.library.trees, parentPath(dragged));
  if (!parent) return;
  const children = orderedChildren(parent.children, state.metadata.childFolderOrderByParent[parent.path]).map((child) => child.path);
  const order = target === dragged ? children : insertBeside(children, dragged, target, after);
  state.metadata.childFolderOrderByParent = { ...state.metadata.childFolderOrderByParent, [parent.path]: order };
  // The stored order is the folder bar's alone (a board's lanes follow the trees' own order).
  redrawFolderBar(page, { lane: 'tree', path: dragged });
  await saveMetadata(page);
}

/** Moves a folder into another one; refused silently when that folder cannot receive it. */
export async function moveFolderInto(page: Page, folder: string, target: string): Promise<void> {
  if (!canReceiveFolder(folder, target) || refuseMoveIntoTutorial(page, 'folders', [folder], target)) return;
  const { state } = page;
  try {
    await page.features.editor.flushPendingSave(page);
    const open = state.note.path;
    const result = await page.api.moveFolder(folder, target);
    rewriteFolderPaths(page, folder, result.folderPath, target);
    page.features.editor.followMovedPath(page, folder, result.folderPath);
    state.library.trees = result.trees;
    await saveMetadata(page);
    page.scheduleAppStateSave();
    if (state.library.folder) await page.features.navigation.listFolder(page, state.library.folder);
    // Where the open note moved with the folder, the editor lane shows its new path; the editor
    // stays, with its undo history, and its images load from the new path.
    const focus = { lane: 'tree', path: result.folderPath } as const;
    page.features.lanes.showLibraryChange(page, { focus, editorLane: state.note.path !== open });
  } catch (error) {
    alertFailure(page, 'Could not move folder.', error);
  }
}

/** Puts a user root before or after another one. */
export async function reorderRoot(page: Page, dragged: string, target: string, after: boolean): Promise<void> {
  const order = rootOrder(page.state.library.trees, dragged, target, after);
  if (!order) return;
  try {
    page.state.library.trees = await page.api.reorderRoots(order);
    page.features.lanes.showLibraryChange(page, { focus: { lane: 'tree', path: dragged } });
  } catch (error) {
    alertFailure(page, 'Could not reorder folders.', error);
  }
}

function onPointerDown(page: Page, event: PointerEvent): void {
  const session = dragSession(page);
  session.swallowClick = false;
  if (event.button !== 0 || session.gesture) return;
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const note = target.closest<HTMLElement>('.lane-list [data-file]');
  if (note) {
    if (target.closest(NOT_A_HANDLE)) return;
    const path = decode(note.dataset.file);
    const selected = page.state.library.selectedFilePaths;
    session.gesture = {
      kind: 'note',
      path,
      notes: selected.includes(path) ? [...selected] : [path],
      item: note,
      x: event.clientX,
      y: event.clientY,
      started: false,
      preview: null,
      grab: { x: 0, y: 0 },
    };
    return;
  }
  const folder = target.closest<HTMLElement>('.lane-tree .tree-item[data-folder]');
  if (!folder || target.closest(FOLDER_NOT_A_HANDLE)) return;
  const path = decode(folder.dataset.folder);
  const root = folder.dataset.depth === '0';
  if (root && !page.state.library.trees.some((node) => node.path === path && !node.isTutorial && !node.isRecentlyDeleted)) return;
  session.gesture = { kind: 'folder', path, item: folder, x: event.clientX, y: event.clientY, started: false, root };
}

function onPointerMove(page: Page, event: PointerEvent): void {
  const session = dragSession(page);
  const gesture = session.gesture;
  if (!gesture) return;
  if (!gesture.started) {
    if (Math.hypot(event.clientX - gesture.x, event.clientY - gesture.y) < DRAG_THRESHOLD) return;
    gesture.started = true;
    if (gesture.kind === 'note') {
      const made = makePreview(page, gesture.item, gesture.x, gesture.y);
      gesture.preview = made.preview;
      gesture.grab = made.grab;
    }
  }
  if (gesture.kind === 'note') {
    if (gesture.preview) {
      gesture.preview.style.left = `${event.clientX - gesture.grab.x}px`;
      gesture.preview.style.top = `${event.clientY - gesture.grab.y}px`;
    }
    markNoteTarget(page, noteTarget(page, event.clientX, event.clientY, gesture.path));
    return;
  }
  markFolderTarget(page, gesture, folderTarget(page, event.clientX, event.clientY, gesture));
}

function onPointerUp(page: Page, event: PointerEvent): void {
  const session = dragSession(page);
  const gesture = session.gesture;
  if (!gesture) return;
  if (!gesture.started) {
    session.gesture = null;
    return;
  }
  const noteDrop = gesture.kind === 'note' ? noteTarget(page, event.clientX, event.clientY, gesture.path) : null;
  const folderDrop = gesture.kind === 'folder' ? folderTarget(page, event.clientX, event.clientY, gesture) : null;
  endGesture(page);
  session.swallowClick = true;
  if (gesture.kind === 'note') {
    if (!noteDrop) return;
    if (noteDrop.kind === 'folder') {
      report(dropNotesOnFolder(page, gesture.notes, noteDrop.folder), 'Could not move notes.');
    } else if (!noteDrop.overSelf) {
      report(moveCardToLane(page, gesture.path, noteDrop.folder, noteDrop.placement), 'Could not move note.');
    }
    return;
  }
  if (!folderDrop) return;
  if (folderDrop.kind === 'root') report(reorderRoot(page, gesture.path, folderDrop.path, folderDrop.after), 'Could not reorder folders.');
  else if (folderDrop.kind === 'sibling') report(reorderSiblings(page, gesture.path, folderDrop.path, folderDrop.after), 'Could not reorder folders.');
  else report(moveFolderInto(page, gesture.path, folderDrop.path), 'Could not move folder.');
}

/** Document listeners of the drags, installed once. */
export function installDrags(page: Page): void {
  const { doc, win } = page;
  doc.addEventListener('pointerdown', (event) => onPointerDown(page, event));
  // A press that may start a drag neither moves the focus nor starts a text selection (the
  // browser does both on the mouse event that follows the pointer event); the click still comes.
  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const target = event.target;
    if (target.closest('.lane-list [data-file]') && !target.closest(NOT_A_HANDLE)) event.preventDefault();
    else if (target.closest('.lane-tree .tree-item[data-folder]') && !target.closest(FOLDER_NOT_A_HANDLE)) event.preventDefault();
  });
  doc.addEventListener('pointermove', (event) => onPointerMove(page, event));
  doc.addEventListener('pointerup', (event) => onPointerUp(page, event));
  doc.addEventListener('pointercancel', () => endGesture(page));
  win.addEventListener('blur', () => endGesture(page));
  doc.addEventListener('keydown', () => {
    dragSession(page).swallowClick = false;
  });
  doc.addEventListener(
    'click',
    (event) => {
      const session = dragSession(page);
      if (!session.swallowClick) return;
      session.swallowClick = false;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
}
