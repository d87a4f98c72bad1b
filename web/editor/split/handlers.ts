/** The split view's divider (pointer and keys) and the scroll synchronisation of its two panes. */

import type { PageState } from '../../app';
import type { EditorChromeHost } from '../chrome/host';
import { percentAfterKey, percentAtPointer } from './divider';
import { ScrollSync, type ScrollMetrics, type SplitPane } from './scrollSync';

const RESIZING_CLASS = 'is-resizing-split-editor';

function setPercent(state: PageState, shell: HTMLElement, divider: HTMLElement, percent: number): void {
  state.settings.splitEditorSourceWidthPercent = percent;
  shell.style.setProperty('--split-source-width', `${percent}%`);
  divider.setAttribute('aria-valuenow', String(percent));
}

/** Ends the drag that is still running in this document, if any. */
const endRunningDrag = new WeakMap<Document, () => void>();

export function bindDivider(host: EditorChromeHost, shell: HTMLElement, divider: HTMLElement): void {
  const { page } = host;
  const { state, doc, win } = page;
  const fromPointer = (event: PointerEvent) => {
    const box = shell.getBoundingClientRect();
    setPercent(state, shell, divider, percentAtPointer(event.clientX, box.left, box.width));
  };
  divider.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    endRunningDrag.get(doc)?.();
    event.preventDefault();
    const pointer = event.pointerId;
    try {
      divider.setPointerCapture(pointer);
    } catch {
      // A synthetic pointer cannot be captured; the drag still follows it.
    }
    doc.body.classList.add(RESIZING_CLASS);
    fromPointer(event);
    const move = (moved: PointerEvent) => {
      if (moved.pointerId === pointer) fromPointer(moved);
    };
    const end = () => {
      endRunningDrag.delete(doc);
      divider.removeEventListener('pointermove', move);
      for (const name of ['pointerup', 'pointercancel', 'lostpointercapture'] as const) divider.removeEventListener(name, end);
      win.removeEventListener('blur', end);
      try {
        if (divider.hasPointerCapture(pointer)) divider.releasePointerCapture(pointer);
      } catch {
        // Already released.
      }
      doc.body.classList.remove(RESIZING_CLASS);
      page.scheduleAppStateSave();
    };
    endRunningDrag.set(doc, end);
    divider.addEventListener('pointermove', move);
    for (const name of ['pointerup', 'pointercancel', 'lostpointercapture'] as const) divider.addEventListener(name, end);
    win.addEventListener('blur', end);
  });
  divider.addEventListener('keydown', (event) => {
    const next = percentAfterKey(state.settings.splitEditorSourceWidthPercent, event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    setPercent(state, shell, divider, next);
    page.scheduleAppStateSave();
  });
}

const metricsOf = (el: HTMLElement): ScrollMetrics => ({
  scrollTop: el.scrollTop,
  scrollHeight: el.scrollHeight,
  clientHeight: el.clientHeight,
});

/** The split view's scroll memory for the panes of the current render. */
export interface SplitScroll {
  /** The raw field's text was replaced by the visual editor: realign it without echo. */
  sourceReplaced(): void;
  /** The rendered document is about to be replaced while the raw field has the focus. */
  renderedReplacing(): () => void;
}

export function bindScrollSync(source: HTMLElement, rendered: HTMLElement, win: Window): SplitScroll {
  const sync = new ScrollSync();
  const panes: Record<SplitPane, HTMLElement> = { source, rendered };
  const metrics = () => ({ source: metricsOf(source), rendered: metricsOf(rendered) });
  const apply = (pane: SplitPane, top: number) => {
    panes[pane].scrollTop = top;
    return panes[pane].scrollTop;
  };
  for (const pane of ['source', 'rendered'] as const) {
    panes[pane].addEventListener('scroll', () => sync.onScroll(pane, metrics(), apply), { passive: true });
  }
  const alignAfterReplace = (target: SplitPane, frames: number) => {
    const token = sync.markReplacing(target);
    return () => {
      win.requestAnimationFrame(() => {
        if (!sync.isNewestMark(target, token)) return;
        const other = target === 'source' ? 'rendered' : 'source';
        sync.align(target, metricsOf(panes[other]), metricsOf(panes[target]), apply);
        let left = frames;
        const clear = () => {
          left -= 1;
          if (left <= 0) sync.clearReplacing(target, token);
          else win.requestAnimationFrame(clear);
        };
        win.requestAnimationFrame(clear);
      });
    };
  };
  return {
    sourceReplaced: () => alignAfterReplace('source', 1)(),
    renderedReplacing: () => alignAfterReplace('rendered', 2),
  };
}
