/**
 * The editor-library side of images and attachment cards. It is loaded with the first visual
 * editor (never by the page's entry), so a page that only shows lists and previews does not carry
 * the editor library.
 */
export { $prose } from '@milkdown/kit/utils';
export { editorViewCtx, editorViewOptionsCtx } from '@milkdown/kit/core';
export { uploadConfig } from '@milkdown/kit/plugin/upload';
export { Plugin } from '@milkdown/kit/prose/state';
export { canDeleteCardFile, cardPlugin, cardRemovalRange, collectCards, redrawCards } from './cardNodes';
export { blockDropPosition, imageNodePlugin, imageRange, moveRange, rebaseImages, runImageMenu } from './imageNodes';
export { blobImageSources, savePastedImages, withSavedImages } from '../images/paste';
