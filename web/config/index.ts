import type { FeatureSet } from '../app';

/** The configuration feature's door: the settings dialog, release notes and the update notice. */
export const configFeature: FeatureSet = { name: 'config' };
