/**
 * The notes model shared by the lanes, the board, the editor session and the settings: the
 * metadata model with its document and operations, its re-keying when notes and folders move,
 * the sort modes, the display title of a note, the selection rule and text comparison. Pure
 * functions only.
 */
export * from './metadata';
export * from './rekey';
export * from './sorting';
export * from './titles';
export * from './selection';
export { compareText } from './collate';
export { baseNameWithoutMd, isUnder, lastSegment, rewritePath } from './paths';
export * from './attachments';
