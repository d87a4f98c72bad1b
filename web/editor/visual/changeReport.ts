/**
 * The editor's change report: `report` runs 200 ms after the last change to the document, when
 * the document then differs from the one of the last report (or from the first one). Changes
 * made outside the undo history (the program replacing the document) are not reported.
 *
 * This stands in for the kit's change listener, which makes the same report but also writes the
 * whole document out as Markdown when the editor is made, for a kind of report this editor never
 * asks for: on a long note that cost a noticeable part of the opening.
 */

import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';

export const REPORT_DELAY_MS = 200;

const changeReportKey = new PluginKey('change-report');

export function changeReportPlugin(report: () => void, delay = REPORT_DELAY_MS): Plugin {
  let reported: ProseNode | null = null;
  let latest: ProseNode | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const settle = () => {
    timer = null;
    if (latest === null) return;
    const doc = latest;
    latest = null;
    const changed = reported !== null && !reported.eq(doc);
    reported = doc;
    if (changed) report();
  };
  return new Plugin({
    key: changeReportKey,
    state: {
      init: (_config, state) => {
        reported = state.doc;
      },
      apply: (tr) => {
        if (!(tr.docChanged || tr.storedMarksSet) || tr.getMeta('addToHistory') === false) return;
        latest = tr.doc;
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(settle, delay);
      },
    },
    view: () => {
      // A state reconfigured with more plug-ins makes every plug-in's view anew: a change the
      // view destroyed before had not reported yet is reported by the new one.
      if (latest !== null && timer === null) timer = setTimeout(settle, delay);
      return {
        destroy: () => {
          if (timer !== null) clearTimeout(timer);
          timer = null;
        },
      };
    },
  });
}
