/**
 * The note's front matter as the editor holds it: a code block at the very top whose language
 * names its delimiter. Kept apart from the editor's Markdown set-up, so that the code that only
 * asks whether a block is the front matter does not load that set-up with it.
 */

/** The language that marks a code block as the note's front matter (`---` YAML or `+++` TOML). */
export const FRONT_MATTER_LANGUAGES: Readonly<Record<string, string>> = { 'front-matter': '---', 'front-matter-toml': '+++' };

/** Whether a block is the note's front matter, shown as it stands and never edited. */
export function isFrontMatter(node: { type: { name: string }; attrs: Record<string, unknown> }): boolean {
  return node.type.name === 'code_block' && typeof node.attrs['language'] === 'string' && Object.hasOwn(FRONT_MATTER_LANGUAGES, node.attrs['language']);
}
