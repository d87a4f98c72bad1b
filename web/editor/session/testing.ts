/** Test helpers for the edit ranges the session passes on. */

export { differingRange } from './entries';
