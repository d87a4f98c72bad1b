/**
 * The find bar's memory, one per page: it is not part of the persisted state, but it outlives
 * renders and note switches.
 */

import type { PageState } from '../../app';

export interface FindState {
  open: boolean;
  query: string;
  /** −1 for none. */
  activeIndex: number;
  matchCount: number;
}

const states = new WeakMap<PageState, FindState>();

export function findStateOf(state: PageState): FindState {
  let find = states.get(state);
  if (!find) {
    find = { open: false, query: '', activeIndex: -1, matchCount: 0 };
    states.set(state, find);
  }
  return find;
}
