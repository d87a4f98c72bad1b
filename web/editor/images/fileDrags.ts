/**
 * Files dragged over the open note from outside: the indicator line follows the drop target under
 * the pointer, for the shell's native drags and for the page's own drag events alike, and goes
 * when the drag leaves, drops or ends. In the desktop app the shell's drop does the inserting;
 * without it the page's drop inserts the dropped files that carry a path.
 */
import type { EditorView } from '@milkdown/kit/prose/view';
import { NATIVE_FILE_DRAG_EVENT, NATIVE_FILE_DROP_EVENT, type NativeFileDragDetail } from '../../app';
import { dropTargetFromPoint, removeDropIndicator, showDropIndicator, type DropTarget } from './dropTargets';
import { hasImageName, insertItemOf, type InsertItem } from './insert';

export interface FileDragHost {
  /** The visual editor's view while it shows the open note, else null. */
  view(): EditorView | null;
  isDesktop(): boolean;
  /** Inserts files at a drop target (browser drops only). */
  insert(items: InsertItem[], target: DropTarget): void;
}

/** Whether a page drag carries files. */
function carriesFiles(transfer: DataTransfer | null): boolean {
  if (!transfer) return false;
  if ([...(transfer.items ?? [])].some((item) => item.kind === 'file')) return true;
  return [...(transfer.types ?? [])].includes('Files');
}

/** The insert items of a page drop: files with a known path, an image by type or by name. */
export function droppedItems(files: readonly File[]): InsertItem[] {
  return files.flatMap((file) => {
    const path = (file as File & { path?: unknown }).path;
    if (typeof path !== 'string' || path === '') return [];
    return [insertItemOf(path, file.type.startsWith('image/') || hasImageName(file.name))];
  });
}

const isNode = (target: EventTarget | null): target is Node => !!target && typeof (target as Node).nodeType === 'number';

export function installFileDrags(win: Window, lane: () => HTMLElement | null, host: FileDragHost): void {
  const doc = win.document;
  const paneOf = (view: EditorView) => view.dom.closest<HTMLElement>('.block-preview');
  const track = (x: number, y: number): DropTarget | null => {
    const view = host.view();
    const target = view ? dropTargetFromPoint(view, x, y, 'files') : null;
    showDropIndicator(view && target ? paneOf(view) : null, target);
    if (!target) removeDropIndicator(doc);
    return target;
  };

  win.addEventListener(NATIVE_FILE_DRAG_EVENT, (event) => {
    const detail = (event as CustomEvent<NativeFileDragDetail>).detail;
    if (!detail || detail.type === 'leave') removeDropIndicator(doc);
    else if (Number.isFinite(detail.clientX) && Number.isFinite(detail.clientY)) track(detail.clientX, detail.clientY);
  });
  win.addEventListener(NATIVE_FILE_DROP_EVENT, () => removeDropIndicator(doc));

  const inLane = (event: Event) => {
    const area = lane();
    return !!area && isNode(event.target) && area.contains(event.target);
  };
  doc.addEventListener(
    'dragover',
    (event) => {
      if (!inLane(event)) return;
      if (!carriesFiles(event.dataTransfer)) {
        removeDropIndicator(doc);
        return;
      }
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
      track(event.clientX, event.clientY);
    },
    true,
  );
  doc.addEventListener(
    'dragleave',
    (event) => {
      // Moving onto a child element of the lane is no leave.
      const into = event.relatedTarget;
      if (isNode(into) && lane()?.contains(into)) return;
      removeDropIndicator(doc);
    },
    true,
  );
  doc.addEventListener('dragend', () => removeDropIndicator(doc), true);
  doc.addEventListener(
    'drop',
    (event) => {
      const target = inLane(event) ? track(event.clientX, event.clientY) : null;
      removeDropIndicator(doc);
      if (!inLane(event) || !carriesFiles(event.dataTransfer)) return;
      // A dropped file never navigates the page; the shell's own drop inserts in the desktop app.
      event.preventDefault();
      event.stopPropagation();
      if (host.isDesktop() || !target) return;
      const items = droppedItems([...(event.dataTransfer?.files ?? [])]);
      if (items.length > 0) host.insert(items, target);
    },
    true,
  );
}
