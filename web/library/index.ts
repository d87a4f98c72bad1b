/**
 * The library feature's door: folder bar, note list, search, tags, priorities, favourites and
 * pins, registered with the frame as one feature set.
 */
export { libraryFeature } from './feature';
