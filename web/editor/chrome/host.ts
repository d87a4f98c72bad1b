import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';

import type { Page } from '../../app';
import type * as ChromeChunk from './chunk';

/** The visual editor that shows the open note, with the chunk's document tools. */
export interface VisualTools {
  readonly view: EditorView;
  /** Parses file Markdown into a document of the editor's schema. */
  parse(markdown: string): ProseNode;
  /** The editor's current Markdown (the library's serialisation). */
  markdown(): string;
  readonly tools: typeof ChromeChunk;
}

/**
 * What the raw editor, split view, find bar and header commands need from the editor session and
 * the visual editor. The editor feature supplies one per page.
 */
export interface EditorChromeHost {
  readonly page: Page;
  /** The path whose text `content` holds. */
  loadedPath(): string;
  isEditable(): boolean;
  /** Hands a changed text to the editor session (dirty, list entry, autosave). */
  commitEdit(text: string): void;
  /** The visual editor's document is replaced by `content` 100 ms after the last call. */
  scheduleVisualRefresh(): void;
  /** The visual editor's document is replaced by `content` now. */
  replaceVisualDocument(): void;
  /** The visual editor when an instance shows the open note (never in the raw view), else null. */
  visual(): VisualTools | null;
  /** Marks the next change report as the program's own edit. */
  markProgramEdit(): void;
  /** The program's commit of the visual editor's Markdown. */
  commitVisualMarkdown(markdown: string): void;
  /** Focuses the visual editor; false when none shows the open note. */
  focusVisualEditor(): boolean;
  /** Loads the open note when it is not loaded yet (under the current open generation). */
  loadActiveNote(): Promise<void>;
  cancelDeferredLoad(): void;
  /** Focuses the open note's entry in the note list. */
  focusNoteList(): void;
}
