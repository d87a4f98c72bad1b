/** The board feature's door: the board view of a folder, its drag and drop and keyboard map. */
export { boardFeature } from './feature';
