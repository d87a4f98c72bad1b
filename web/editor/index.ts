/** What the other folders of the page may use of the editor. */
export { editorFeature, conflictHooks } from './feature';
export { registerVisualPlugin, type VisualPlugin, type VisualPluginContext, type VisualPluginInstance } from './visual/plugins';
export type { EditorConflict } from './session/session';
