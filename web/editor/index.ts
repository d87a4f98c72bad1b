/**
 * The editor feature's door: the editor session, the visual editor and its plug-in registry, the
 * editor lane and the Markdown conversion.
 */
export { editorFeature } from './feature';
export { registerVisualPlugin, type VisualPlugin, type VisualPluginContext, type VisualPluginInstance } from './visual/plugins';
export type { EditorConflict } from './session/session';
