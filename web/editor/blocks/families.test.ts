import { describe, expect, it } from 'vitest';
import { identityOf, normaliseLanguage, pickerOptions, previewErrorText, previewFamily, previewFamilyOf } from './families';

describe('previewFamilyOf', () => {
  it.each([
    ['mermaid', 'mermaid'],
    ['puml', 'plantuml'],
    ['PlantUML  extra words', 'plantuml'],
    ['dot', 'graphviz'],
    ['gv', 'graphviz'],
    ['Graphviz', 'graphviz'],
    ['pikchr', 'pikchr'],
    ['chem', 'mhchem'],
    ['mathjax', 'math'],
    ['TeX', 'math'],
    ['ascii-math', 'asciimath'],
    ['am', 'asciimath'],
    ['vl', 'vega-lite'],
    ['vegalite', 'vega-lite'],
    ['excalidraw-json', 'excalidraw'],
    ['python', null],
    ['', null],
    [null, null],
    ['mermaid-ish', null],
  ])('%j → %j', (info, kind) => {
    expect(previewFamilyOf(info)?.kind ?? null).toBe(kind);
  });
});

describe('picker', () => {
  it('selects a known language without an extra option', () => {
    const { options, value } = pickerOptions('PlantUML diagram');
    expect(value).toBe('plantuml');
    expect(options.filter((option) => option.value === 'plantuml')).toHaveLength(1);
    expect(options.at(-1)!.value).toBe('markdown');
  });

  it('adds the block language as a last option when the table lacks it', () => {
    const { options, value } = pickerOptions('puml');
    expect(value).toBe('puml');
    expect(options.at(-1)).toEqual({ label: 'puml', value: 'puml' });
  });

  it('normalises to the first word, lower-cased', () => {
    expect(normaliseLanguage('  Rust  edition=2021')).toBe('rust');
  });
});

describe('previewErrorText', () => {
  it.each([
    ['vega-lite', new Error('Unexpected token'), 'Chart error: Unexpected token'],
    ['excalidraw', new Error(''), 'Drawing error'],
    ['mermaid', undefined, 'Diagram error'],
    ['asciimath', 'bad', 'Notation error: bad'],
  ] as const)('%s with %j', (kind, error, text) => {
    expect(previewErrorText(previewFamily(kind), error)).toBe(text);
  });
});

describe('identityOf', () => {
  it('keeps one number per kind and source', () => {
    const first = identityOf('mermaid', 'graph TD; A-->B');
    expect(identityOf('mermaid', 'graph TD; A-->B')).toBe(first);
    expect(identityOf('plantuml', 'graph TD; A-->B')).not.toBe(first);
    expect(identityOf('mermaid', 'graph TD; A-->C')).not.toBe(first);
  });
});
