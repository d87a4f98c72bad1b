import type { FeatureSet } from '../app';

/**
 * The editor feature's door: the editor session, the visual and raw editors, split view, find and
 * the Markdown conversion. Its lane registers here as it is built; until then the frame's default
 * draws the editor lane.
 */
export const editorFeature: FeatureSet = { name: 'editor' };
