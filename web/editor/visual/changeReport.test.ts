import { Schema } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection, type Transaction } from '@milkdown/kit/prose/state';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { changeReportPlugin, REPORT_DELAY_MS } from './changeReport';

const schema = new Schema({
  nodes: { doc: { content: 'paragraph+' }, paragraph: { content: 'text*' }, text: {} },
});

function editor() {
  const reports: number[] = [];
  const plugin = changeReportPlugin(() => reports.push(Date.now()));
  let state = EditorState.create({ schema, doc: schema.node('doc', null, [schema.node('paragraph', null, [schema.text('abc')])]), plugins: [plugin] });
  let pluginView = plugin.spec.view!({} as never);
  return {
    reports,
    /** The views made anew, as a reconfigured state has them. */
    remakeView() {
      pluginView.destroy?.();
      pluginView = plugin.spec.view!({} as never);
    },
    apply(build: (tr: Transaction) => Transaction) {
      state = state.apply(build(state.tr));
    },
    destroy: () => pluginView.destroy?.(),
  };
}

describe('the change report', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('comes once, a delay after the last of quick changes', () => {
    const e = editor();
    e.apply((tr) => tr.insertText('x', 1));
    vi.advanceTimersByTime(REPORT_DELAY_MS - 1);
    e.apply((tr) => tr.insertText('y', 1));
    vi.advanceTimersByTime(REPORT_DELAY_MS - 1);
    expect(e.reports).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(e.reports).toHaveLength(1);
    vi.advanceTimersByTime(REPORT_DELAY_MS * 5);
    expect(e.reports).toHaveLength(1);
  });

  it('does not come for a change undone before it, for the selection, or for the program replacing text', () => {
    const e = editor();
    e.apply((tr) => tr.insertText('x', 1));
    e.apply((tr) => tr.delete(1, 2));
    e.apply((tr) => tr.setSelection(TextSelection.create(tr.doc, 2)));
    e.apply((tr) => tr.insertText('z', 1).setMeta('addToHistory', false));
    vi.advanceTimersByTime(REPORT_DELAY_MS * 2);
    expect(e.reports).toHaveLength(0);
  });

  it('still comes when the view is made anew before it, once', () => {
    const e = editor();
    e.apply((tr) => tr.insertText('x', 1));
    vi.advanceTimersByTime(REPORT_DELAY_MS - 1);
    e.remakeView();
    vi.advanceTimersByTime(REPORT_DELAY_MS * 2);
    expect(e.reports).toHaveLength(1);
    e.remakeView();
    vi.advanceTimersByTime(REPORT_DELAY_MS * 2);
    expect(e.reports).toHaveLength(1);
  });

  it('compares with the document of the last report', () => {
    const e = editor();
    e.apply((tr) => tr.insertText('x', 1));
    vi.advanceTimersByTime(REPORT_DELAY_MS);
    // Taken back: differs from what was reported last.
    e.apply((tr) => tr.delete(1, 2));
    vi.advanceTimersByTime(REPORT_DELAY_MS);
    expect(e.reports).toHaveLength(2);
  });

  it('is dropped when the editor goes', () => {
    const e = editor();
    e.apply((tr) => tr.insertText('x', 1));
    e.destroy();
    vi.advanceTimersByTime(REPORT_DELAY_MS * 2);
    expect(e.reports).toHaveLength(0);
  });
});
