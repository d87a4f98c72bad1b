/**
 * The Markdown reader applies its batched event edits by copying every event of the document
 * again, even when the edits sit at its end. Its block tokenizer does that once for each list or
 * quote that ends before an unindented line, so a note of a few thousand short lists took
 * seconds to read (the cost grew with the square of its length). This applies the same edits by
 * rebuilding only the events from the first edit on; the result is the same list, event for
 * event.
 */

import { EditMap } from 'micromark-util-edit-map';

type Events = Parameters<EditMap['consume']>[0];
type Change = [at: number, remove: number, add: Events];

/**
 * Applies `changes` (index, count to remove, events to add) to `events` in place, as the reader's
 * own step does: edits in index order; a removal that runs past the next edit's index stops there.
 */
export function applyEdits(changes: Change[], events: Events): void {
  if (changes.length === 0) return;
  changes.sort((a, b) => a[0] - b[0]);
  const start = changes[0]![0];
  const tail = events.slice(start);
  events.length = start;
  let from = start;
  const copy = (end: number) => {
    for (let i = from; i < end; i++) events.push(tail[i - start]!);
  };
  for (const [at, remove, add] of changes) {
    copy(at);
    for (const event of add) events.push(event);
    from = at + remove;
  }
  copy(start + tail.length);
}

let installed = false;

/** Makes the reader apply its edits with `applyEdits`; once per page. */
export function installLinearEditMap(): void {
  if (installed) return;
  installed = true;
  EditMap.prototype.consume = function consume(this: EditMap, events: Events): undefined {
    const state = this as unknown as { map: Change[]; index: Map<number, Change> };
    applyEdits(state.map, events);
    state.map.length = 0;
    state.index.clear();
    return undefined;
  };
}
