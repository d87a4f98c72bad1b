/**
 * The note list's selection rule for clicks (on an item or its pills): a plain click selects the
 * note alone, Ctrl toggles it, Shift selects the range of shown notes from a start note.
 */

export interface SelectionState {
  selected: readonly string[];
  anchor: string;
}

export interface SelectionClick {
  path: string;
  /** Ctrl (the command modifier) held. */
  toggle: boolean;
  /** Shift held. */
  range: boolean;
}

/** Where a range starts, in the order tried; "" means unknown. */
export interface RangeStart {
  /** The note whose item had the focus when Shift went down. */
  focusedAtShift: string;
  /** The note open when Shift went down. */
  openAtShift: string;
  /** The note open now. */
  open: string;
}

/**
 * The selection after a click. `shown` lists the notes shown, in page order (list items, then
 * board cards). The anchor moves to the clicked note except on a range click.
 */
export function applySelectionClick(
  current: SelectionState,
  click: SelectionClick,
  shown: readonly string[],
  start: RangeStart,
): SelectionState {
  const { path } = click;
  if (click.range) {
    const from = start.focusedAtShift || start.openAtShift || current.anchor || start.open || path;
    const fromIndex = shown.indexOf(from);
    const toIndex = shown.indexOf(path);
    if (fromIndex < 0 || toIndex < 0) return { selected: [path], anchor: current.anchor };
    const range = shown.slice(Math.min(fromIndex, toIndex), Math.max(fromIndex, toIndex) + 1);
    if (!click.toggle) return { selected: range, anchor: current.anchor };
    const kept = current.selected.filter((entry) => shown.includes(entry));
    return { selected: [...kept, ...range.filter((entry) => !kept.includes(entry))], anchor: current.anchor };
  }
  if (click.toggle) {
    const kept = current.selected.filter((entry) => shown.includes(entry));
    const selected = kept.includes(path) ? kept.filter((entry) => entry !== path) : [...kept, path];
    return { selected, anchor: path };
  }
  return { selected: [path], anchor: path };
}
