import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { isFrontMatter } from '../markdown/frontMatter';
import { identityOf, normaliseLanguage, pickerOptions, previewFamilyOf } from './families';
import { highlightTokens, loadGrammar, missingGrammar } from './highlight';
import { createPreviewWidget } from './previews';

/**
 * "code-block-highlight": the decorations of every code block — the caret of an empty block that
 * holds the cursor, the language picker, the preview widget of diagram and maths languages and the
 * syntax highlighting. Rebuilt when the document changes, when the cursor enters or leaves an
 * empty code block, or when a grammar a block waited for has loaded; kept otherwise.
 */

interface CodeBlockState {
  decorations: DecorationSet;
  /** Position of the empty code block holding the cursor, or -1. */
  emptyBlock: number;
  /** Languages whose blocks show unhighlighted until their grammar has loaded. */
  missing: string[];
}

/** The meta of the transaction that rebuilds the decorations once a grammar has loaded. */
const GRAMMAR_READY = 'grammar-ready';

export const codeBlockKey = new PluginKey<CodeBlockState>('code-block-highlight');

function emptyBlockAt(state: EditorState): number {
  const { selection } = state;
  if (!selection.empty) return -1;
  const { $from } = selection;
  const parent = $from.parent;
  return parent.type.name === 'code_block' && parent.content.size === 0 ? $from.before() : -1;
}

/** Sets the language of the code block rendered as `pre`; nothing when it already has it. */
export function setCodeBlockLanguage(view: EditorView, pre: Element, language: string): boolean {
  let position: number;
  try {
    position = view.posAtDOM(pre, 0) - 1;
  } catch {
    return false;
  }
  const node = view.state.doc.nodeAt(position);
  if (!node || node.type.name !== 'code_block' || node.attrs['language'] === language) return false;
  view.dispatch(view.state.tr.setNodeAttribute(position, 'language', language));
  return true;
}

function caretWidget(): HTMLElement {
  const caret = document.createElement('span');
  caret.className = 'empty-code-block-caret';
  caret.contentEditable = 'false';
  caret.setAttribute('aria-hidden', 'true');
  return caret;
}

function pickerWidget(view: EditorView, info: string): HTMLElement {
  const select = document.createElement('select');
  select.className = 'code-block-language-select';
  select.contentEditable = 'false';
  select.setAttribute('aria-label', 'Code block language');
  const { options, value } = pickerOptions(info);
  for (const option of options) {
    const element = document.createElement('option');
    element.value = option.value;
    element.textContent = option.label;
    select.append(element);
  }
  select.value = value;
  for (const type of ['mousedown', 'click']) select.addEventListener(type, (event) => event.stopPropagation());
  select.addEventListener('change', () => {
    const pre = select.closest('pre');
    if (pre) setCodeBlockLanguage(view, pre, select.value);
  });
  return select;
}

export function buildCodeBlockDecorations(state: EditorState): { decorations: DecorationSet; missing: string[] } {
  const decorations: Decoration[] = [];
  const missing = new Set<string>();
  const emptyBlock = emptyBlockAt(state);
  let number = 0;
  state.doc.descendants((node: ProseNode, position: number) => {
    // Text blocks hold no code block: their text is not walked.
    if (node.type.name !== 'code_block') return !node.isTextblock;
    const index = number;
    number += 1;
    const text = node.textContent;
    const info = String(node.attrs['language'] ?? '');
    const contentStart = position + 1;
    const contentEnd = position + node.nodeSize - 1;
    if (position === emptyBlock) {
      decorations.push(Decoration.widget(contentStart, caretWidget, { side: -1, key: 'empty-code-block-caret', ignoreSelection: true }));
    }
    // The note's front matter is no code: its fence stays as the note wrote it, so it offers no
    // language to choose.
    if (!isFrontMatter(node)) {
      decorations.push(
        Decoration.widget(contentEnd, (widgetView) => pickerWidget(widgetView, info), {
          side: 1,
          key: `picker:${index}:${normaliseLanguage(info)}`,
          stopEvent: () => true,
          ignoreSelection: true,
        }),
      );
    }
    const family = previewFamilyOf(info);
    if (family) {
      decorations.push(Decoration.node(position, position + node.nodeSize, { class: 'has-block-preview' }));
      decorations.push(
        Decoration.widget(contentEnd, () => createPreviewWidget(family.kind, text), {
          side: 2,
          key: `${family.kind}:${index}:${identityOf(family.kind, text)}`,
          stopEvent: () => true,
          ignoreSelection: true,
        }),
      );
    }
    const waiting = missingGrammar(text, info);
    if (waiting) {
      missing.add(waiting);
      // Marked so that a screenshot waits for the highlighting as it does for diagrams.
      decorations.push(Decoration.node(position, position + node.nodeSize, { 'data-highlight-pending': '' }));
    }
    for (const token of highlightTokens(text, info)) {
      decorations.push(Decoration.inline(contentStart + token.from, contentStart + token.to, { class: token.className }));
    }
    return false;
  });
  return { decorations: DecorationSet.create(state.doc, decorations), missing: [...missing] };
}

const buildState = (state: EditorState): CodeBlockState => ({ ...buildCodeBlockDecorations(state), emptyBlock: emptyBlockAt(state) });

export function codeBlockPlugin(): Plugin<CodeBlockState> {
  return new Plugin<CodeBlockState>({
    key: codeBlockKey,
    state: {
      init: (_config, state) => buildState(state),
      apply: (tr, previous, _old, state) => {
        if (!tr.docChanged && !tr.getMeta(codeBlockKey) && emptyBlockAt(state) === previous.emptyBlock) return previous;
        return buildState(state);
      },
    },
    props: { decorations: (state) => codeBlockKey.getState(state)?.decorations },
    view: (view) => {
      let destroyed = false;
      const requested = new Set<string>();
      // Each new set of decorations asks for the grammars its blocks lack, once while a load runs;
      // the grammar that arrives rebuilds them with the highlighting. A failed load is asked for
      // again by the next change.
      const requestGrammars = (pluginState: CodeBlockState | undefined) => {
        for (const language of pluginState?.missing ?? []) {
          if (requested.has(language)) continue;
          requested.add(language);
          void loadGrammar(language).then((ready) => {
            requested.delete(language);
            if (ready && !destroyed) view.dispatch(view.state.tr.setMeta(codeBlockKey, GRAMMAR_READY));
          });
        }
      };
      requestGrammars(codeBlockKey.getState(view.state));
      return {
        update: (updated, previous) => {
          const current = codeBlockKey.getState(updated.state);
          if (current !== codeBlockKey.getState(previous)) requestGrammars(current);
        },
        destroy: () => {
          destroyed = true;
        },
      };
    },
  });
}

// --- Context menu -------------------------------------------------------------------------------

export interface CodeBlockMenuHost {
  editable(): boolean;
  theme(): string;
  locale(): string;
  showMenu(theme: string, language: string, locale: string): Promise<{ action: string; [key: string]: unknown } | null>;
  /** Stores the theme and puts it on the editor containers. */
  setTheme(theme: CodeBlockTheme): void | Promise<void>;
  alert(message: string): void;
}

/**
 * A right-click on a code block of the editor: the native menu with its language and theme
 * submenus. A block that shows a preview, or the note's front matter, opens no menu (the
 * right-click is swallowed).
 */
export async function openCodeBlockMenu(view: EditorView, event: MouseEvent, host: CodeBlockMenuHost): Promise<void> {
  const pre = (event.target as Element | null)?.closest?.('pre');
  if (!pre || !view.dom.contains(pre) || !host.editable()) return;
  let node: ProseNode | null = null;
  try {
    node = view.state.doc.nodeAt(view.posAtDOM(pre, 0) - 1);
  } catch {
    return;
  }
  if (!node || node.type.name !== 'code_block') return;
  event.preventDefault();
  const language = String(node.attrs['language'] ?? '');
  if (previewFamilyOf(language) || isFrontMatter(node)) return;
  const choice = await host.showMenu(host.theme(), language, host.locale());
  if (choice?.action === 'setCodeBlockLanguage') {
    setCodeBlockLanguage(view, pre, typeof choice['language'] === 'string' ? choice['language'] : '');
  } else if (choice?.action === 'setCodeBlockTheme' && (CODE_BLOCK_THEMES as readonly unknown[]).includes(choice['theme'])) {
    try {
      await host.setTheme(choice['theme'] as CodeBlockTheme);
    } catch (error) {
      host.alert(error instanceof Error && error.message ? error.message : 'Could not update code block theme.');
    }
  }
}

// --- Themes -------------------------------------------------------------------------------------

export const CODE_BLOCK_THEMES = ['apple-notes-light', 'github-remixed', 'jetbrains-light'] as const;
export type CodeBlockTheme = (typeof CODE_BLOCK_THEMES)[number];

export function validCodeBlockTheme(value: unknown): CodeBlockTheme {
  return (CODE_BLOCK_THEMES as readonly unknown[]).includes(value) ? (value as CodeBlockTheme) : 'apple-notes-light';
}

/** Puts `theme` on every editor container of the page, replacing the one it had. */
export function applyCodeBlockTheme(root: ParentNode, theme: string): void {
  for (const container of root.querySelectorAll<HTMLElement>('.block-preview')) {
    for (const name of [...container.classList]) if (name.startsWith('code-theme-')) container.classList.remove(name);
    container.classList.add(`code-theme-${validCodeBlockTheme(theme)}`);
  }
}
