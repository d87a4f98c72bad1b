import type { FeatureSet } from '../app';

/**
 * The library feature's door: folder bar, note list, search, tags, priorities, favourites and
 * pins. Its lanes register here as they are built; until then the frame's defaults draw them.
 */
export const libraryFeature: FeatureSet = { name: 'library' };
