/**
 * Fence languages and the preview families they select. Every language test of the code blocks
 * and the previews goes through `normaliseLanguage` first, so "PlantUML extra" and "plantuml"
 * are the same block kind.
 */

/** The first whitespace-separated word of a fence's info string, lower-cased ("" for none). */
export function normaliseLanguage(info: string | null | undefined): string {
  const word = (info ?? '').trim().split(/\s+/, 1)[0] ?? '';
  return word.toLowerCase();
}

export type DiagramKind = 'mermaid' | 'plantuml' | 'graphviz' | 'pikchr' | 'vega-lite' | 'excalidraw';
export type MathKind = 'mhchem' | 'math' | 'asciimath';
export type PreviewKind = DiagramKind | MathKind;

export interface PreviewFamily {
  /** Also the first part of the preview widget's key. */
  kind: PreviewKind;
  names: readonly string[];
  className: string;
  ariaLabel: string;
  /** Text shown while a diagram renders; null for the maths kinds, which render at once. */
  placeholder: string | null;
  /** Start of the error text ("Diagram error", "Chart error", …), without the colon. */
  errorPrefix: string;
}

export const PREVIEW_FAMILIES: readonly PreviewFamily[] = [
  { kind: 'mermaid', names: ['mermaid'], className: 'mermaid-diagram-preview', ariaLabel: 'Mermaid diagram preview', placeholder: 'Rendering diagram…', errorPrefix: 'Diagram error' },
  { kind: 'plantuml', names: ['plantuml', 'puml'], className: 'plantuml-diagram-preview', ariaLabel: 'PlantUML diagram preview', placeholder: 'Rendering diagram…', errorPrefix: 'Diagram error' },
  { kind: 'graphviz', names: ['dot', 'graphviz', 'gv'], className: 'graphviz-diagram-preview', ariaLabel: 'Graphviz diagram preview', placeholder: 'Rendering diagram…', errorPrefix: 'Diagram error' },
  { kind: 'pikchr', names: ['pikchr'], className: 'pikchr-diagram-preview', ariaLabel: 'Pikchr diagram preview', placeholder: 'Rendering diagram…', errorPrefix: 'Diagram error' },
  { kind: 'mhchem', names: ['mhchem', 'chem', 'chemical'], className: 'mhchem-notation-preview', ariaLabel: 'Chemical notation preview', placeholder: null, errorPrefix: 'Notation error' },
  { kind: 'math', names: ['latex', 'katex', 'mathjax', 'math', 'tex'], className: 'math-notation-preview', ariaLabel: 'Mathematical notation preview', placeholder: null, errorPrefix: 'Notation error' },
  { kind: 'asciimath', names: ['asciimath', 'ascii-math', 'am'], className: 'asciimath-notation-preview', ariaLabel: 'AsciiMath notation preview', placeholder: null, errorPrefix: 'Notation error' },
  { kind: 'vega-lite', names: ['vega-lite', 'vegalite', 'vl'], className: 'vega-lite-preview', ariaLabel: 'Vega-Lite chart preview', placeholder: 'Rendering chart…', errorPrefix: 'Chart error' },
  { kind: 'excalidraw', names: ['excalidraw', 'excalidraw-json'], className: 'excalidraw-diagram-preview', ariaLabel: 'Excalidraw drawing preview', placeholder: 'Rendering drawing…', errorPrefix: 'Drawing error' },
];

const byName = new Map<string, PreviewFamily>(PREVIEW_FAMILIES.flatMap((family) => family.names.map((name) => [name, family] as const)));
const byKind = new Map<PreviewKind, PreviewFamily>(PREVIEW_FAMILIES.map((family) => [family.kind, family]));

/** The preview family a fence's info string selects, or null for ordinary code. */
export function previewFamilyOf(info: string | null | undefined): PreviewFamily | null {
  return byName.get(normaliseLanguage(info)) ?? null;
}

export function previewFamily(kind: PreviewKind): PreviewFamily {
  return byKind.get(kind)!;
}

/** The six kinds the render schedule draws (the maths kinds render when their widget is built). */
export const DIAGRAM_KINDS: readonly DiagramKind[] = ['mermaid', 'plantuml', 'graphviz', 'pikchr', 'vega-lite', 'excalidraw'];

export function isDiagramKind(kind: PreviewKind): kind is DiagramKind {
  return (DIAGRAM_KINDS as readonly string[]).includes(kind);
}

/** The error text of a failed preview: the prefix, and the failure's message when it has one. */
export function previewErrorText(family: Pick<PreviewFamily, 'errorPrefix'>, error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.trim() ? `${family.errorPrefix}: ${message}` : family.errorPrefix;
}

/** The languages the code-block picker offers, in order: label shown, value written to the fence. */
export const PICKER_LANGUAGES: ReadonlyArray<{ label: string; value: string }> = [
  { label: 'Plain text', value: '' },
  { label: 'Mermaid diagram', value: 'mermaid' },
  { label: 'PlantUML diagram', value: 'plantuml' },
  { label: 'Graphviz / DOT diagram', value: 'dot' },
  { label: 'Pikchr diagram', value: 'pikchr' },
  { label: 'Chemical notation (mhchem)', value: 'mhchem' },
  { label: 'LaTeX / KaTeX math', value: 'latex' },
  { label: 'AsciiMath', value: 'asciimath' },
  { label: 'Vega-Lite chart', value: 'vega-lite' },
  { label: 'Excalidraw drawing', value: 'excalidraw' },
  { label: 'JavaScript', value: 'javascript' },
  { label: 'TypeScript', value: 'typescript' },
  { label: 'JSON', value: 'json' },
  { label: 'HTML', value: 'html' },
  { label: 'CSS', value: 'css' },
  { label: 'Sass', value: 'sass' },
  { label: 'SCSS', value: 'scss' },
  { label: 'Less', value: 'less' },
  { label: 'PHP', value: 'php' },
  { label: 'Python', value: 'python' },
  { label: 'Ruby', value: 'ruby' },
  { label: 'Java', value: 'java' },
  { label: 'C', value: 'c' },
  { label: 'C++', value: 'cpp' },
  { label: 'Go', value: 'go' },
  { label: 'Rust', value: 'rust' },
  { label: 'SQL', value: 'sql' },
  { label: 'YAML', value: 'yaml' },
  { label: 'XML', value: 'xml' },
  { label: 'Vue', value: 'vue' },
  { label: 'Shell', value: 'sh' },
  { label: 'Markdown', value: 'markdown' },
];

/**
 * The picker's options for a block: the table, plus the block's own language at the end when the
 * table does not hold it (so a "puml" block shows "puml" selected rather than a wrong entry).
 */
export function pickerOptions(info: string | null | undefined): { options: Array<{ label: string; value: string }>; value: string } {
  const value = normaliseLanguage(info);
  const options = [...PICKER_LANGUAGES];
  if (!options.some((option) => option.value === value)) options.push({ label: value, value });
  return { options, value };
}

/**
 * One page-wide identity number per pair of kind and source text, so a widget built again for the
 * same source keeps its key (and its rendered preview). The code blocks and the text maths share it.
 */
const identities = new Map<string, number>();
export function identityOf(kind: string, source: string): number {
  const key = `${kind}\u0000${source}`;
  let id = identities.get(key);
  if (id === undefined) {
    id = identities.size + 1;
    identities.set(key, id);
  }
  return id;
}
