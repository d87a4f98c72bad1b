import type { FeatureSet } from '../app';

/** The sync feature's door: sync status, conflict review, remote folders and the inventory. */
export const syncFeature: FeatureSet = { name: 'sync' };
