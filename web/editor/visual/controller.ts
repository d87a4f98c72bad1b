import { imageAddressing } from '../images/addressing';
import { caretDropTarget, insertAtTarget, isFileLines, type DropTarget } from '../images/dropTargets';
import { rewritePath, type EditorViewMode, type PageState } from '../../app';
import type * as ChromeChunk from '../chrome/chunk';
import type { VisualTools } from '../chrome/host';
import type * as Conversions from '../conversion';
import { extractHighlightSpans, highlightBackground } from '../markdown/highlights';
import { newItemIdentifier, newItemMarker, stripInvisibleRuns } from '../markdown/invisible';
import { replaceFieldRange } from '../raw/rangeUpdate';
import type { HeldKey } from '../heldKeys';
import type { ChangedRange } from '../session/entries';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EngineOptions, PlacedMarker, VisualEngine } from './crepe';
import { clickedLinkTarget } from './links';
import { visualPlugins } from './plugins';
import { highlightMatches, previewMarkup } from './preview';
import { keepHoveredItemInView } from './slashMenu';
import { setTextDirections } from './directions';

/**
 * The visual editor's life in the rendered pane, one instance at a time:
 *
 * ```
 * mount ─▶ placeholder (preview, or empty over 40000 chars) ─▶ editor chunk + create (async)
 *   │           └── a newer mount or destroy came first: the late editor is destroyed unseen
 *   └──▶ created ─▶ host shown, editability, pending click, focus
 *          │  failed ─▶ preview + "Visual editor failed to start." banner
 *          ▼
 *  library report (200 ms after a change) ─▶ ignored until the user acted and changed the
 *  document ─▶ file Markdown ─▶ commitEdit when it differs from `note.text`
 *
 *  render of the page or lane ─▶ detach (the pane's nodes taken out whole) ─▶ new markup
 *    ─▶ reattach (nodes into the new pane, scroll and focus as they were; a newer `note.text`
 *       comes in as one replacement)
 *  another note, view or editor setting ─▶ destroy (typing taken into `note.text` first) ─▶ mount
 * ```
 *
 * `note.text` is made current from the editor by `takeText` alone; outside text reaches the
 * editor only through `replaceVisualDocument`, one transaction outside the undo history.
 *
 * The editor engine lives in its own script chunk (crepe.ts), loaded on the first mount, so the
 * page paints before the editor's code is parsed.
 */

export const LARGE_NOTE_CHARACTERS = 40000;
/**
 * A note over this length opens on its first part and the rest follows in tasks (characters).
 * Up to it the whole note is read and shown in the task that makes the editor: every part drawn
 * later waits for a frame, which on a busy machine cost several times what reading them does.
 */
export const READ_IN_PARTS_CHARACTERS = 100000;
/** A long note's first part, read before the editor shows (a few screens: the more, the later it takes input), and the parts read after it (characters). */
export const FIRST_PART_CHARACTERS = 8000;
export const PART_CHARACTERS = 4000;
export const VISUAL_REFRESH_MS = 100;
/** How often the whole text is made again for a note being left while typing goes on. */
const SETTLE_ROUNDS = 3;
export const HANDLE_VISIBILITY_MS = 1000;
const SLASH_HINT_DELAY_MS = 1000;
/** More items copied at once are written as the editor spells them when pasted (each is compared with each). */
const MAX_COPIED_ITEMS = 200;
const NODE_HIGHLIGHT_RETRIES_MS = [80, 250];

type CreateEngine = (options: EngineOptions) => Promise<VisualEngine>;

/** The editor's script chunk: the engine and the conversions it writes files with. */
export interface EngineModule {
  createVisualEngine: CreateEngine;
  conversions: typeof Conversions;
  /** The document side of the header commands and of find. */
  chrome?: typeof ChromeChunk;
}

export interface VisualHost {
  readonly state: PageState;
  readonly win: Window;
  /** The editor lane's rendered pane (`.block-preview`), or null. */
  pane(): HTMLElement | null;
  /** The raw source field, or null. */
  rawField(): HTMLTextAreaElement | null;
  loadedPath(): string;
  isEditable(): boolean;
  /** `text` becomes the note's text; `changed`, when known, is where it differs from `content`. */
  commitEdit(text: string, changed?: ChangedRange): void;
  /**
   * The editor holds an edit that is not text yet (a large note turns it into text when it is
   * needed): the note is unsaved; `scheduleSave` restarts the autosave as a commit would;
   * `leadingText` is the start of the text, up to its first line with text (the note's title).
   */
  editPending(scheduleSave: boolean, leadingText: string): void;
  /** The editor's code (a script chunk of its own). */
  loadEngine(): Promise<EngineModule>;
  modifiedDateMarkup(): string;
  focusNoteList(): void;
  openExternal(url: string): void;
  pickFile(kind: 'image' | 'file'): void;
  /** The editor exists and shows the note (or fell back to the preview). */
  mounted(outcome: 'editor' | 'preview'): void;
  /** The raw field's text was just replaced by the visual editor's (split view scroll sync). */
  rawReplaced?(): void;
  /**
   * The document changed, and `note.text` may not have the change yet (`ahead` tells): called at
   * once, before the library's report that hands it over.
   */
  documentChanged?(): void;
  /** The document is about to be replaced while the raw field has the focus; call the result after. */
  renderedReplacing?(): () => void;
  /** The read-only preview was just drawn into the pane. */
  previewDrawn?(pane: HTMLElement): void;
}

interface Instance {
  path: string;
  /** What the editor was built for (note, view, the settings it is made with): a render with another mounts anew. */
  key: string;
  generation: number;
  host: HTMLElement;
  engine: VisualEngine | null;
  userChanged: boolean;
  programEdit: boolean;
  ignoreNextReport: boolean;
  replacingDocument: boolean;
  /** Changed since the library's last report: the text on screen is ahead of `note.text`. */
  unreported: boolean;
  /** Reported, but not turned into text yet (a large note): the text on screen is ahead of `note.text`. */
  deferred: boolean;
  /** A report came while the note was still being read in: it is taken once the last part is. */
  reportWaiting: boolean;
  pendingPasteSource: string | null;
  /** The new-item marker that Enter put in a task item, until the next report. */
  pendingMarker: string | null;
  /** The note text the document stands for when the editor is not ahead of it. */
  text: string;
  /** The text the document was last read from and its editor input, until its blocks' sources are known. */
  opened: { text: string; input: Conversions.EditorInput } | null;
  /** The note's text and the stretch each block of the document stands for (see splice.ts). */
  source: Conversions.NoteSource | null;
  cleanups: Array<() => void>;
}

export interface MountOptions {
  defer?: boolean;
}

export type VisualController = ReturnType<typeof createVisualController>;

export function createVisualController(host: VisualHost) {
  const { state, win } = host;
  let mountGeneration = 0;
  /** The conversions, there once the editor's chunk is (every use follows an existing editor). */
  let convert: typeof Conversions | null = null;
  let instance: Instance | null = null;
  let chrome: typeof ChromeChunk | null = null;
  let markerCounter = 0;
  /** A report is being taken: the document changes it makes itself are in its text already. */
  let handlingReport = false;
  let deferredMountTimer: number | null = null;
  /** An editor was made: its code, and every plug-in's, is loaded. */
  let editorMade = false;
  let refreshTimer: number | null = null;
  let pendingClick: { path: string; x: number; y: number } | null = null;
  /** The editor taken out of the pane while a render replaces the lane's markup. */
  let detached: { inst: Instance; nodes: DocumentFragment; scrollTop: number; focused: boolean } | null = null;
  /** The running settle of `takeText`, which a second caller joins. */
  let settling: { inst: Instance; done: Promise<void> } | null = null;

  const layout = () => ({
    emptyLines: state.settings.renderEmptyMarkdownLines,
    softBreaks: state.settings.renderMarkdownSoftBreaks,
    images: imageAddressing(instance?.path || state.note.path || null),
  });
  const isCurrent = (inst: Instance) => instance === inst && inst.generation === mountGeneration;
  /**
   * What an editor is built for: a render that changes none of it keeps the editor. (The images'
   * display is not among it: the pane's class draws it; nor the language, which its menus read
   * when they open.)
   */
  const mountKey = () =>
    JSON.stringify([
      state.note.path,
      host.loadedPath(),
      state.note.viewMode,
      state.settings.visualSpellcheck,
      state.settings.showVisualTextSelectionToolbar,
      state.settings.visualBlockHandles,
      state.settings.renderEmptyMarkdownLines,
      state.settings.renderMarkdownSoftBreaks,
    ]);

  /**
   * The editor holds the active, loaded note, whose text its edits belong to: it may be out of
   * the page while a render runs, or about to give way to another view.
   */
  function holdsActiveNote(): boolean {
    const inst = instance;
    return Boolean(inst?.engine && inst.path === state.note.path && host.loadedPath() === state.note.path);
  }

  /** The editor shows the active, loaded note in the page. */
  function showsActiveNote(): boolean {
    return holdsActiveNote() && state.note.viewMode !== 'raw' && Boolean(instance?.engine?.surface()?.isConnected);
  }

  function previewOptions() {
    return { renderEmptyLines: state.settings.renderEmptyMarkdownLines, notePath: state.note.path, imageDisplayMode: state.settings.imageDisplayMode };
  }

  function showPreview(pane: HTMLElement, text: string, banner: string | null): void {
    pane.querySelector('.markdown-fallback')?.remove();
    pane.querySelector('.milkdown-error')?.remove();
    const editorHost = pane.querySelector<HTMLElement>('.milkdown-host');
    if (editorHost) editorHost.hidden = true;
    const bannerMarkup = banner === null ? '' : `<div class="milkdown-error" role="alert">${escape(banner)}</div>`;
    pane.insertAdjacentHTML('beforeend', bannerMarkup + previewMarkup(text, previewOptions()));
    setTextDirections(pane);
    host.previewDrawn?.(pane);
  }

  function mountVisualEditor(path: string, view: EditorViewMode, options: MountOptions = {}): void {
    const pane = host.pane();
    if (view === 'raw' || !pane || !path) return;
    if (deferredMountTimer !== null) win.clearTimeout(deferredMountTimer);
    deferredMountTimer = null;
    const generation = ++mountGeneration;
    const text = state.note.text;
    if (options.defer) {
      pane.innerHTML = host.modifiedDateMarkup();
      deferredMountTimer = win.setTimeout(() => {
        deferredMountTimer = null;
        const stillWanted =
          generation === mountGeneration &&
          state.note.path === path &&
          host.loadedPath() === path &&
          state.note.viewMode === view;
        if (stillWanted) mountVisualEditor(path, view);
      }, 0);
      return;
    }

    pane.innerHTML = `${host.modifiedDateMarkup()}<div class="milkdown-host" hidden></div>`;
    // The preview stands in while the editor's code loads. Once an editor was made, the next is
    // made before the page draws a frame, so a preview would be built for nobody (for a note near
    // the limit, a second reading of all of it into markup).
    if (text.length > LARGE_NOTE_CHARACTERS || editorMade) {
      pane.insertAdjacentHTML(
        'beforeend',
        '<div class="markdown-fallback markdown-fallback-loading" aria-label="Loading visual editor"></div>',
      );
    } else {
      pane.insertAdjacentHTML('beforeend', previewMarkup(text, previewOptions()));
      setTextDirections(pane);
      host.previewDrawn?.(pane);
    }
    win.performance.mark('visual-placeholder');
    const editorHost = pane.querySelector<HTMLElement>('.milkdown-host')!;
    const inst: Instance = {
      path,
      key: mountKey(),
      generation,
      host: editorHost,
      engine: null,
      userChanged: false,
      programEdit: false,
      ignoreNextReport: false,
      replacingDocument: false,
      unreported: false,
      deferred: false,
      reportWaiting: false,
      pendingPasteSource: null,
      pendingMarker: null,
      text,
      opened: null,
      source: null,
      cleanups: [],
    };
    instance = inst;
    listenForUser(inst);
    if (state.settings.visualBlockHandles) installHandleVisibility(inst);

    void (async () => {
      let engine: VisualEngine;
      try {
        // Marks of the opening's phases, for the typing benchmark (cheap; the browser keeps the last ones).
        win.performance.mark('visual-mount');
        const loaded = await host.loadEngine();
        win.performance.mark('visual-engine-loaded');
        convert = loaded.conversions;
        chrome = loaded.chrome ?? null;
        if (!isCurrent(inst)) return;
        const input = convert.editorInput(text, layout());
        win.performance.mark('visual-input');
        inst.opened = { text, input };
        const markdown = input.markdown;
        // A long note opens on its first part, editable at once; the rest follows in tasks. Any
        // other is read in parts too, all in the same task: the library reads a few parts faster
        // than their whole.
        const inParts = text.length > READ_IN_PARTS_CHARACTERS;
        const [first, ...rest] = convert.markdownParts(markdown, inParts ? FIRST_PART_CHARACTERS : PART_CHARACTERS, PART_CHARACTERS);
        engine = await loaded.createVisualEngine({
          host: editorHost,
          markdown: first,
          rest,
          readAtOnce: !inParts,
          loaded: () => partsLoaded(inst),
          loadFailed: (error) => partsFailed(inst, error),
          notePath: path,
          editable: () => host.isEditable(),
          spellcheck: state.settings.visualSpellcheck,
          selectionToolbar: state.settings.showVisualTextSelectionToolbar,
          onReport: () => handleReport(inst),
          // A change the library has not reported yet (the report's own tidying of the document is
          // already in the text it makes): `takeText`, a re-read's question and the editor's end
          // (a view switch) see it. Program edits fire no input event, so without this they would
          // be missed until the report.
          changed: () => {
            if (inst.replacingDocument || handlingReport) return;
            inst.unreported = true;
            host.documentChanged?.();
          },
          userActed: () => inst.userChanged,
          pickFile: (kind) => host.pickFile(kind),
          focusNoteList: () => host.focusNoteList(),
          newItemMarker: () => {
            markerCounter += 1;
            inst.pendingMarker = newItemMarker(newItemIdentifier(Date.now(), markerCounter));
            return inst.pendingMarker;
          },
          commitNow: () => {
            if (inst.engine && isCurrent(inst)) commitVisualMarkdown(inst.engine.markdown());
          },
          plugins: visualPlugins(),
          // The note's path as it is now: the editor follows its note when that is renamed or moved.
          context: {
            get notePath() {
              return inst.path;
            },
            bulletBaseline: () => state.note.text,
          },
        });
      } catch (error) {
        if (!isCurrent(inst)) return;
        console.error('Failed to mount Crepe editor', error);
        instance = null;
        const current = host.pane();
        if (current) showPreview(current, text, `Visual editor failed to start. Showing read-only preview.\n${errorText(error)}`);
        host.mounted('preview');
        return;
      }
      editorMade = true;
      if (!isCurrent(inst)) {
        engine.destroy().catch((error: unknown) => console.error('Failed to destroy visual editor', error));
        return;
      }
      inst.engine = engine;
      const current = host.pane();
      if (!engine.surface() || !current) {
        if (current) showPreview(current, text, null);
        host.mounted('preview');
        return;
      }
      win.performance.mark('visual-engine-created');
      current.querySelector('.markdown-fallback')?.remove();
      editorHost.hidden = false;
      installSlashHint(inst);
      inst.cleanups.push(keepHoveredItemInView(editorHost));
      installSelectionToolbar(inst);
      applyNodeHighlights();
      engine.applyEditable();
      for (const plugin of visualPlugins()) plugin.mounted?.({ notePath: path, host: editorHost, editor: engine.editor });
      // A newer text of the note arrived while the editor was being made.
      if (state.note.text !== inst.text && !inst.unreported && !inst.deferred) replaceVisualDocument();
      host.mounted('editor');
      win.performance.mark('visual-mounted');
      win.requestAnimationFrame(() => win.requestAnimationFrame(() => win.performance.mark('visual-painted')));
    })();
  }

  /** The whole note is in the editor: what waited for it gets its turn. */
  function partsLoaded(inst: Instance): void {
    if (!isCurrent(inst)) return;
    applyNodeHighlights();
    if (!inst.reportWaiting) return;
    inst.reportWaiting = false;
    handleReport(inst);
  }

  /** The editor holds only part of the note: nothing of it may be written back; the preview shows the note. */
  function partsFailed(inst: Instance, error: unknown): void {
    if (!isCurrent(inst)) return;
    console.error('Failed to read the note into the visual editor', error);
    mountGeneration += 1;
    instance = null;
    for (const cleanup of inst.cleanups) cleanup();
    inst.engine?.destroy().catch((failure: unknown) => console.error('Failed to destroy visual editor', failure));
    const current = host.pane();
    if (current) showPreview(current, state.note.text, `Visual editor failed to start. Showing read-only preview.\n${errorText(error)}`);
    host.mounted('preview');
  }

  function destroyVisualEditor(): void {
    const current = instance;
    // Typing the new editor would otherwise not show: it is built from `note.text`.
    if (current && (current.unreported || current.deferred) && !current.replacingDocument) handleReport(current, 'text');
    mountGeneration += 1;
    if (deferredMountTimer !== null) win.clearTimeout(deferredMountTimer);
    if (refreshTimer !== null) win.clearTimeout(refreshTimer);
    deferredMountTimer = null;
    refreshTimer = null;
    const inst = instance;
    instance = null;
    if (!inst) return;
    inst.ignoreNextReport = false;
    for (const cleanup of inst.cleanups) cleanup();
    if (inst.engine) {
      for (const plugin of visualPlugins()) plugin.destroyed?.({ notePath: inst.path, host: inst.host, editor: inst.engine.editor });
      inst.engine.destroy().catch((error: unknown) => console.error('Failed to destroy visual editor', error));
    }
  }

  /**
   * The note the editor shows was renamed or moved, alone or with its folder (`from` is now `to`,
   * and the page's paths say so already): the editor stays as it is, document, selection and undo
   * history, and only the path it knows the note by follows, with it the images' addresses.
   */
  function followMovedPath(from: string, to: string): void {
    if (pendingClick) pendingClick.path = rewritePath(pendingClick.path, from, to);
    const inst = instance;
    // An editor still being made reads the note with the old path's image addresses: the next
    // render makes it anew.
    if (!inst?.engine) return;
    const path = rewritePath(inst.path, from, to);
    if (path === inst.path) return;
    inst.path = path;
    inst.key = mountKey();
    const { editor } = inst.engine;
    for (const plugin of visualPlugins()) plugin.moved?.({ notePath: path, host: inst.host, editor });
  }

  /**
   * Before a render replaces the lane's markup: an editor built for what the page now shows
   * (same note, view and settings) is taken out of its pane whole, to be put back by `reattach`;
   * any other is destroyed, its typing taken first.
   */
  function detach(): void {
    detached = null;
    const inst = instance;
    const pane = host.pane();
    if (!inst || !pane || inst.key !== mountKey() || !pane.contains(inst.host)) {
      destroyVisualEditor();
      return;
    }
    // Read before the nodes move: taking the editing surface out of the page takes its focus.
    const focused = inst.engine?.hasFocus() ?? false;
    const nodes = win.document.createDocumentFragment();
    for (const child of [...pane.childNodes]) {
      if (!(child instanceof Element && child.matches('.editor-modified-date'))) nodes.append(child);
    }
    detached = { inst, nodes, scrollTop: pane.scrollTop, focused };
  }

  /**
   * After the render: the editor taken out is put into the new pane as it was (document,
   * selection, undo history, scroll position, focus). A text that reached `note.text` from
   * outside meanwhile comes in as one replacement. False when there was none to put back.
   */
  function reattach(): boolean {
    const kept = detached;
    detached = null;
    if (!kept) return false;
    const pane = host.pane();
    if (!pane || !isCurrent(kept.inst) || kept.inst.key !== mountKey()) {
      // The render drew no pane for it (the board's editor hidden): it ends here, typing kept.
      if (isCurrent(kept.inst)) destroyVisualEditor();
      return false;
    }
    pane.innerHTML = host.modifiedDateMarkup();
    pane.append(kept.nodes);
    pane.scrollTop = kept.scrollTop;
    const inst = kept.inst;
    // Focus first: an outside text's replacement keeps the selection of a focused editor.
    if (kept.focused) inst.engine?.focus();
    if (inst.engine && !inst.unreported && !inst.deferred && !inst.replacingDocument && inst.text !== state.note.text) {
      replaceVisualDocument();
    }
    return true;
  }

  /**
   * Makes `note.text` hold the editor's text: typing the library has not reported yet, and an edit
   * of a large note the editor held back. Answers null when that is done at once; for a large
   * note's edit, a promise: the text is made in tasks of its own without holding the page, taking
   * typing that came meanwhile too (a few rounds at most, then the rest at once).
   */
  function takeText(): Promise<void> | null {
    const takeAtOnce = () => {
      const inst = instance;
      if (inst?.engine && (inst.unreported || inst.deferred) && !inst.replacingDocument) handleReport(inst, 'text');
    };
    const inst = instance;
    const held = inst?.engine && convert && (inst.deferred || inst.unreported) && defersWriteBack(inst) && userEdit(inst, inst.engine);
    if (!inst || !held) {
      takeAtOnce();
      return null;
    }
    if (settling?.inst !== inst) {
      const done: Promise<void> = (async () => {
        for (let round = 0; round < SETTLE_ROUNDS; round += 1) if (await settlePendingEdit()) return;
      })().finally(() => {
        if (settling?.done === done) settling = null;
      });
      settling = { inst, done };
    }
    return settling.done.then(takeAtOnce);
  }

  let pasteCounter = 0;

  /**
   * A paste of Apple Notes HTML is taken over before the library sees it: the converted Markdown
   * goes in between two markers, and the region the markers enclose is then replaced by the
   * converted Markdown exactly, so the editor's own rendering of it never reaches the file.
   */
  function handlePaste(inst: Instance, event: ClipboardEvent): void {
    const html = event.clipboardData?.getData('text/html') ?? '';
    const c = convert;
    const converted = html && c ? c.appleHtmlToMarkdown(html) : null;
    if (converted === null || !c) return;
    event.preventDefault();
    event.stopPropagation();
    const engine = inst.engine;
    if (!engine || !isCurrent(inst) || !showsActiveNote()) return;
    const baseline = state.note.text;
    const identifier = c.applePasteIdentifier(Date.now(), (pasteCounter += 1));
    try {
      inst.ignoreNextReport = true;
      if (!engine.insertMarkdown(c.toEditorMarkdown(c.applePasteInput(converted, identifier), layout()))) return;
    } catch (error) {
      console.error('Failed to paste Apple Notes content', error);
      return;
    }
    const written = writeDocument(inst, engine, engine.document()).text;
    const result = c.restoreBulletMarkers(baseline, c.replacePasteRegion(written, identifier, converted));
    if (result !== written) replaceDocumentWith(inst, result);
    commitWritten(result);
    inst.pendingPasteSource = converted;
  }

  /**
   * Remembers the note's text of the list items the selection copies whole, so that an item cut
   * and pasted elsewhere (in its list or another) is written with its own lines, not respelled.
   */
  function rememberCopied(inst: Instance): void {
    const engine = inst.engine;
    const c = convert;
    if (!engine || !c || !isCurrent(inst)) return;
    const doc = engine.document();
    const { anchor, head } = engine.selection();
    const from = Math.min(anchor, head);
    const to = Math.max(anchor, head);
    // The items copied whole: those of the copy that read as an item of the document does (a
    // selection from the end of the item before, or to the end of the item's last line, copies
    // the item whole though it cuts through the item's own tokens).
    const copied: ProseNode[] = [];
    doc.slice(from, to).content.descendants((node) => {
      if (node.type.name === 'list_item') copied.push(node);
      return true;
    });
    const items = new Set<ProseNode>();
    if (copied.length > 0 && copied.length <= MAX_COPIED_ITEMS) {
      doc.nodesBetween(from, to, (node) => {
        if (node.type.name === 'list_item' && copied.some((item) => item.eq(node))) items.add(node);
        return true;
      });
    }
    const source = items.size > 0 ? sourceOf(inst, engine) : null;
    c.rememberCopiedItems(source ? c.itemTexts(source, doc, items) : []);
  }

  /** Sets `userChanged` on the user's first action; strips invisible runs after each input. */
  function listenForUser(inst: Instance): void {
    const paste = (event: ClipboardEvent) => handlePaste(inst, event);
    inst.host.addEventListener('paste', paste, true);
    inst.cleanups.push(() => inst.host.removeEventListener('paste', paste, true));
    // Before the library copies: the list items copied keep their lines where they are pasted.
    const copy = () => rememberCopied(inst);
    for (const type of ['copy', 'cut']) {
      inst.host.addEventListener(type, copy, true);
      inst.cleanups.push(() => inst.host.removeEventListener(type, copy, true));
    }
    const acted = () => {
      inst.userChanged = true;
    };
    for (const type of ['beforeinput', 'keydown', 'paste', 'pointerdown']) {
      inst.host.addEventListener(type, acted, true);
      inst.cleanups.push(() => inst.host.removeEventListener(type, acted, true));
    }
    const input = () => {
      inst.unreported = true;
      // A pending new-item marker must reach the next report: it is taken out there.
      if (inst.pendingMarker === null && inst.engine?.removeInvisibleRuns('caret')) inst.userChanged = true;
    };
    inst.host.addEventListener('input', input);
    inst.cleanups.push(() => inst.host.removeEventListener('input', input));
  }

  /**
   * The block handles wake on the pointer and fade a while after it last moved, but never while
   * the pointer rests on a handle or holds a press: a press that lands slowly (a busy machine, a
   * slow hand) must still find its handle.
   */
  function installHandleVisibility(inst: Instance): void {
    let timer: number | null = null;
    let overHandle = false;
    let pressing = false;
    const onHandle = (target: EventTarget | null) => target instanceof Element && target.closest('.milkdown-block-handle') !== null;
    const hideLater = () => {
      if (timer !== null) win.clearTimeout(timer);
      timer = win.setTimeout(() => {
        timer = null;
        const resting = overHandle || pressing || inst.host.querySelector('.milkdown-block-handle:hover') !== null;
        if (!resting) inst.host.classList.remove('is-block-handles-visible');
      }, HANDLE_VISIBILITY_MS);
    };
    const show = (event: PointerEvent) => {
      overHandle = onHandle(event.target);
      inst.host.classList.add('is-block-handles-visible');
      hideLater();
    };
    const press = (event: PointerEvent) => {
      pressing = true;
      show(event);
    };
    const left = () => {
      overHandle = false;
      hideLater();
    };
    const released = () => {
      if (!pressing) return;
      pressing = false;
      hideLater();
    };
    inst.host.addEventListener('pointermove', show);
    inst.host.addEventListener('pointerover', show);
    inst.host.addEventListener('pointerdown', press);
    inst.host.addEventListener('pointerleave', left);
    // The press may end anywhere in the window.
    win.addEventListener('pointerup', released, true);
    win.addEventListener('pointercancel', released, true);
    inst.cleanups.push(() => {
      if (timer !== null) win.clearTimeout(timer);
      win.removeEventListener('pointerup', released, true);
      win.removeEventListener('pointercancel', released, true);
      inst.host.classList.remove('is-block-handles-visible');
    });
  }

  function installSelectionToolbar(inst: Instance): void {
    if (!state.settings.showVisualTextSelectionToolbar) return;
    const root = () => inst.host.querySelector<HTMLElement>('.milkdown');
    inst.host.addEventListener('contextmenu', (event) => {
      const selection = win.getSelection();
      if (!selection || selection.isCollapsed || selection.toString() === '') return;
      if (!(event.target instanceof Node) || !inst.engine?.surface()?.contains(event.target)) return;
      event.preventDefault();
      root()?.classList.add('visual-selection-toolbar-open');
    });
    inst.host.addEventListener('pointerdown', (event) => {
      if (event.button === 0) root()?.classList.remove('visual-selection-toolbar-open');
    });
  }

  function installSlashHint(inst: Instance): void {
    const pane = host.pane();
    const surface = inst.engine?.surface();
    if (!pane || !surface) return;
    pane.insertAdjacentHTML(
      'beforeend',
      '<div class="visual-editor-slash-menu-hint" aria-hidden="true">Press <kbd><span>/</span></kbd> key for menu</div>',
    );
    const hint = pane.querySelector<HTMLElement>('.visual-editor-slash-menu-hint')!;
    let timer: number | null = null;
    const hide = () => {
      if (timer !== null) win.clearTimeout(timer);
      timer = null;
      hint.classList.remove('is-visible');
    };
    const rest = () => {
      hide();
      timer = win.setTimeout(() => {
        const caret = emptyTopBlockCaret(surface);
        // The pane of the current render: the hint moves with the editor from render to render.
        const shown = host.pane();
        if (!caret || !shown || win.document.activeElement !== surface) return;
        const box = shown.getBoundingClientRect();
        hint.style.left = `${caret.left - box.left + shown.scrollLeft + 7}px`;
        hint.style.top = `${caret.top - box.top + shown.scrollTop + 1}px`;
        hint.classList.add('is-visible');
      }, SLASH_HINT_DELAY_MS);
    };
    const resting = ['focus', 'keyup', 'pointerup'];
    const moving = ['keydown', 'beforeinput', 'pointerdown', 'blur'];
    for (const type of resting) surface.addEventListener(type, rest);
    for (const type of moving) surface.addEventListener(type, hide);
    const selectionChange = () => {
      if (win.document.activeElement === surface) rest();
    };
    win.document.addEventListener('selectionchange', selectionChange);
    inst.cleanups.push(() => {
      hide();
      hint.remove();
      win.document.removeEventListener('selectionchange', selectionChange);
    });
  }

  /** The caret's box when it stands in an empty paragraph or heading outside any list. */
  function emptyTopBlockCaret(surface: HTMLElement): DOMRect | null {
    const selection = win.getSelection();
    if (!selection || !selection.isCollapsed || selection.rangeCount === 0) return null;
    const node = selection.anchorNode;
    const element = node instanceof Element ? node : node?.parentElement;
    const block = element?.closest('p, h1, h2, h3, h4, h5, h6');
    if (!block || !surface.contains(block) || block.closest('li') || (block.textContent ?? '') !== '') return null;
    return block.getBoundingClientRect();
  }

  /**
   * Writing the editor's Markdown back costs time in proportion to the whole note (the library's
   * writer and the file's spelling restored line by line): in a large note that is most of a second
   * on every pause in typing. There a plain typing report only marks the note unsaved, and the
   * text is made when something needs it (`takeText`: the save, which the autosave brings 600 ms
   * later, leaving the note) or the editor ends. Reports that carry more than typing are handled at once.
   */
  function defersWriteBack(inst: Instance): boolean {
    return (
      state.note.text.length > LARGE_NOTE_CHARACTERS &&
      !inst.programEdit &&
      inst.pendingMarker === null &&
      inst.pendingPasteSource === null
    );
  }

  /**
   * The library also reports its own clean-ups of a freshly parsed note; only a change that
   * followed a user action (or the program's own edit) is the user's.
   */
  function userEdit(inst: Instance, engine: VisualEngine): boolean {
    return (inst.userChanged && engine.userEdited()) || inst.programEdit;
  }

  /** `report`: the library's report; `text`: `note.text` must hold the editor's text now. */
  function handleReport(inst: Instance, need: 'report' | 'text' = 'report', written?: string): void {
    handlingReport = true;
    try {
      takeReport(inst, need, written);
    } finally {
      handlingReport = false;
    }
  }

  function takeReport(inst: Instance, need: 'report' | 'text', written?: string): void {
    if (inst.replacingDocument || inst.ignoreNextReport) {
      inst.ignoreNextReport = false;
      return;
    }
    const engine = inst.engine;
    const c = convert;
    if (!engine || !c || !isCurrent(inst) || !holdsActiveNote()) return;
    if (!userEdit(inst, engine)) return;
    // The note is still being read in: typing is held back as in any large note, so the list's
    // title follows it and its save comes (the save reads the rest first); reading in can take
    // minutes on a busy machine, too long to leave the typing unsaved. Any other report waits
    // for the last part (`partsLoaded`), and whatever needs the text now takes the rest at once
    // (`engine.markdown`).
    if (need === 'report' && engine.loading() && !defersWriteBack(inst)) {
      inst.reportWaiting = true;
      return;
    }
    // The text made here answers a waiting report too.
    inst.reportWaiting = false;
    inst.unreported = false;
    if (need === 'report' && defersWriteBack(inst)) {
      inst.deferred = true;
      const leading = c.editorMarkdownToFile(engine.leadingMarkdown(), { ...layout(), content: '' });
      host.editPending(true, stripInvisibleRuns(leading));
      return;
    }
    inst.deferred = false;
    inst.programEdit = false;
    const pasteSource = inst.pendingPasteSource;
    inst.pendingPasteSource = null;
    // The save touches only the blocks it wrote: the rest of a long note is neither copied nor
    // scanned here (no pass over the whole text for its invisible runs, tasks or sameness).
    const save = written === undefined ? writeDocument(inst, engine, engine.document(), { pasteSource, keepInvisibleRuns: true }) : wholeText(written);
    let text = save.stored;
    // The new item holding the marker is among the blocks the save wrote: only they are searched.
    const marked = inst.pendingMarker !== null && save.changed !== null ? save.text.slice(save.changed.start, save.changed.end + save.text.length - text.length) : '';
    const marker = inst.pendingMarker !== null && marked.includes(inst.pendingMarker) ? inst.pendingMarker : null;
    inst.pendingMarker = null;
    const caret = marker === null ? null : engine.offsetsAfter(marker);
    let markerPlaced = false;
    const changed = save.changed;
    // An undo or redo puts back a text as it was: moving its tasks again would undo the undo.
    if (state.settings.autoMoveCompletedTasks && changed !== null && !engine.lastChangeFromHistory()) {
      // Completed tasks move down in the blocks the edit wrote; lists it did not reach stay as the file has them.
      const region = inst.source?.text === text ? c.readText(inst.source, changed.start, changed.end) : text.slice(changed.start, changed.end);
      if (c.moveCompletedTasksDown(region) !== region) {
        // The invisible runs are all in the written blocks: those blocks, with them, lie from the same start.
        const end = changed.end + save.text.length - text.length;
        const moved = save.text.slice(0, changed.start) + c.moveCompletedTasksDown(save.text.slice(changed.start, end)) + save.text.slice(end);
        const placed = marker === null ? undefined : { text: marker, offsets: caret };
        // One undo takes the tick (or the typing) and the move back together.
        replaceDocumentWith(inst, moved, placed, true);
        markerPlaced = marker !== null;
        text = stripInvisibleRuns(moved);
      }
    }
    if (marker !== null && !markerPlaced) engine.dropMarker(marker, caret);
    else if (markerPlaced) engine.focus();
    if (engine.removeInvisibleRuns()) engine.focus();
    inst.text = text;
    if (changed === null || text === state.note.text) return;
    // The blocks the save wrote, where the text (after a move of completed tasks too) differs.
    const range = { start: changed.start, end: changed.end + text.length - save.stored.length };
    putIntoRawField(text, range);
    // A text written whole tells nothing of where it changed: the list entry reads it whole.
    host.commitEdit(text, changed.start === 0 && changed.end === save.stored.length ? undefined : range);
  }

  /**
   * Puts the note's new text into the raw field, which shows `content`: only the stretch that
   * changed (`changed` of `text`) is replaced, so that a long note is not laid out again and the
   * field's caret, selection and scroll stay; a field that shows another text is set whole.
   */
  function putIntoRawField(text: string, changed: ChangedRange): void {
    const raw = host.rawField();
    if (!raw) return;
    const scroll = raw.scrollTop;
    if (replaceFieldRange(raw, state.note.text, text, changed)) {
      if (raw.scrollTop === scroll) return;
    } else if (raw.value !== text) {
      raw.value = text;
    } else {
      return;
    }
    raw.scrollTop = scroll;
    host.rawReplaced?.();
  }

  /**
   * Turns a large note's held-back edit, with typing not reported yet, into text. A note still
   * being read in reads its rest first, in tasks of its own and never drawn, so that what needs
   * the whole text now (the note being left) gets it without the page being held. True when
   * `note.text` holds the editor's text (or there was nothing to do); false when the editor stopped
   * holding the note meanwhile (the caller tries again).
   */
  async function settlePendingEdit(): Promise<boolean> {
    const inst = instance;
    const engine = inst?.engine;
    const c = convert;
    if (!inst || !engine || !c || inst.replacingDocument || !isCurrent(inst) || !holdsActiveNote()) return true;
    const settled = () => !inst.deferred && (!inst.unreported || !userEdit(inst, engine));
    if (settled() || !defersWriteBack(inst)) return true;
    if (engine.loading()) {
      try {
        await engine.readRest();
      } catch (error) {
        // The editor holds only part of the note: it gives way to the preview, nothing is written.
        partsFailed(inst, error);
        return true;
      }
      if (!isCurrent(inst) || inst.engine !== engine || settled()) return true;
      if (inst.replacingDocument || !holdsActiveNote() || !defersWriteBack(inst)) return false;
    }
    handleReport(inst, 'text');
    return true;
  }

  /**
   * The note text for a document of the instance: the blocks that changed since the note's text
   * was last made are written and put in place of their old source; every other byte stays. The
   * text's blocks' sources are kept for the next time (with `note.text` once it holds the text).
   */
  function writeDocument(
    inst: Instance,
    engine: VisualEngine,
    doc: ProseNode,
    options: { pasteSource?: string | null; keepInvisibleRuns?: boolean } = {},
  ): WrittenText {
    const c = convert!;
    const source = sourceOf(inst, engine);
    if (!source) {
      // The blocks could not be placed in the text: the whole document is written.
      const codeBlockTexts = engine.codeBlockTextsOf(doc);
      return wholeText(c.editorMarkdownToFile(engine.serialize(doc), { ...layout(), ...options, content: state.note.text, codeBlockTexts }));
    }
    const spliced = c.spliceEdit(source, doc, c.pieceWriter(engine.serialize, { ...layout(), ...options }));
    inst.source = spliced.source;
    return { text: spliced.text, stored: spliced.source.text, changed: spliced.changed };
  }

  /** The sources of the blocks of the document the note's current text was made from, or null. */
  function sourceOf(inst: Instance, engine: VisualEngine): Conversions.NoteSource | null {
    if (inst.source?.text === state.note.text) return inst.source;
    const opened = inst.opened;
    if (!opened || opened.text !== state.note.text) return null;
    // Every part of a long note is read first: the blocks of all of them are needed.
    engine.document();
    inst.opened = null;
    inst.source = convert!.noteSource(opened.text, opened.input, engine.readBlocks(), layout());
    return inst.source;
  }

  /** Replaces the whole document with the note text `text` (or a text of the program's making). */
  function replaceDocumentWith(inst: Instance, text: string, marker?: PlacedMarker, undoable = false): void {
    if (!inst.engine || !convert) return;
    inst.replacingDocument = true;
    inst.ignoreNextReport = true;
    const keep = inst.engine.hasFocus();
    const input = convert.editorInput(text, { ...layout(), keepInvisibleRuns: marker !== undefined });
    inst.engine.replaceDocument(input.markdown, keep, marker, undoable);
    // The text without the marker, whose lines are the same.
    inst.text = stripInvisibleRuns(text);
    inst.opened = { text: inst.text, input };
    inst.source = null;
    if (keep) inst.engine.focus();
    win.setTimeout(() => {
      inst.replacingDocument = false;
      // The library does not report a replacement made outside the undo history, so the
      // flag must not wait for a report that never comes and swallow the user's next edit.
      inst.ignoreNextReport = false;
      if (isCurrent(inst)) applyNodeHighlights();
    }, 0);
  }

  /** Replaces the document with `note.text` in place, outside the undo history. */
  function replaceVisualDocument(): void {
    if (refreshTimer !== null) win.clearTimeout(refreshTimer);
    refreshTimer = null;
    const inst = instance;
    if (!inst || !convert || !showsActiveNote()) return;
    inst.unreported = false;
    inst.deferred = false;
    const raw = host.rawField();
    const replaced = raw && raw.ownerDocument.activeElement === raw ? host.renderedReplacing?.() : undefined;
    replaceDocumentWith(inst, state.note.text);
    replaced?.();
  }

  function scheduleVisualRefresh(): void {
    if (refreshTimer !== null) win.clearTimeout(refreshTimer);
    refreshTimer = win.setTimeout(() => {
      refreshTimer = null;
      replaceVisualDocument();
    }, VISUAL_REFRESH_MS);
  }

  /** The program's own edits (formatting commands, insertions, pastes) committed at once. */
  function commitVisualMarkdown(markdown: string): void {
    const c = convert;
    if (!c) return;
    const inst = instance;
    const engine = inst?.engine;
    let text: string;
    const whole = engine?.markdown();
    if (inst && engine && markdown === whole) {
      text = writeDocument(inst, engine, engine.document()).text;
    } else {
      // Markdown of the program's own making (the document's, changed): the change is made to
      // the note's text as the document's blocks give it.
      const options = { ...layout(), content: state.note.text, bulletBaseline: host.rawField()?.value ?? state.note.text };
      const written = c.editorMarkdownToFile(markdown, { ...options, codeBlockTexts: engine?.codeBlockTexts() });
      text =
        inst && engine && whole !== undefined
          ? c.respell(writeDocument(inst, engine, engine.document()).text, c.editorMarkdownToFile(whole, options), written)
          : written;
    }
    commitWritten(text);
  }

  /** Commits a note text the visual editor made (and puts it into the raw field). */
  function commitWritten(text: string): void {
    const inst = instance;
    // The blocks whose text the program changed beyond the document are written again next time.
    if (inst?.source && inst.source.text !== text) inst.source = convert!.rebaseSource(inst.source, text);
    if (inst) inst.text = text;
    if (text === state.note.text) return;
    // Where the program's edit lies is not told: the field's replacement is narrowed to it.
    putIntoRawField(text, { start: 0, end: text.length });
    host.commitEdit(text);
  }

  function applyNodeHighlights(): void {
    const surface = instance?.engine?.surface();
    if (!surface) return;
    const apply = () => {
      for (const element of surface.querySelectorAll<HTMLElement>('.allowed-background-node-highlight')) {
        element.classList.remove('allowed-background-node-highlight');
        element.style.removeProperty('--allowed-highlight-color');
        element.style.removeProperty('--allowed-highlight-bg');
      }
      const { highlights } = extractHighlightSpans(state.note.text);
      // Most notes hold none: a long note's blocks are not gathered for nothing.
      if (highlights.length === 0) return;
      const candidates = [...surface.querySelectorAll<HTMLElement>('li, h1, h2, h3, h4, h5, h6, p')];
      const used = new Set<HTMLElement>();
      for (const highlight of highlights) {
        let skip = highlight.occurrenceIndex;
        for (const candidate of candidates) {
          if (used.has(candidate) || !highlightMatches(highlight.text, candidate.textContent ?? '')) continue;
          if (skip > 0) {
            skip -= 1;
            continue;
          }
          used.add(candidate);
          const target = candidate.querySelector<HTMLElement>('p') ?? candidate;
          target.classList.add('allowed-background-node-highlight');
          target.style.setProperty('--allowed-highlight-color', highlight.color);
          target.style.setProperty('--allowed-highlight-bg', highlightBackground(highlight.color));
          break;
        }
      }
    };
    apply();
    if (!state.note.text.includes('<span')) return;
    win.requestAnimationFrame(() => {
      apply();
      win.requestAnimationFrame(apply);
    });
    for (const ms of NODE_HIGHLIGHT_RETRIES_MS) win.setTimeout(apply, ms);
  }

  /** Every click in the editor container stays in the page: allowed external links go to the opener. */
  function guardClicks(pane: HTMLElement): void {
    pane.addEventListener(
      'click',
      (event) => {
        event.preventDefault();
        const link = event.target instanceof Element ? event.target.closest('a') : null;
        if (!link || !pane.contains(link)) return;
        const target = clickedLinkTarget(link.getAttribute('href') ?? '', event.detail);
        if (!target) return;
        event.stopPropagation();
        host.openExternal(target);
      },
      true,
    );
    pane.addEventListener('auxclick', (event) => event.preventDefault(), true);
  }

  const isInsideSurface = (element: Element) => Boolean(instance?.engine?.surface()?.contains(element));

  /** Records a press in the pane that has not placed the caret yet, and tries to place it. */
  function handlePanePointerDown(event: PointerEvent): void {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (target.closest('button, input, select, textarea, a, .editor-modified-date, .milkdown-slash-menu, .milkdown-toolbar')) {
      return;
    }
    if (isInsideSurface(target) && host.isEditable()) {
      pendingClick = null;
      return;
    }
    pendingClick = { path: state.note.path, x: event.clientX, y: event.clientY };
    if (replayPendingClick()) event.preventDefault();
  }

  /** Places the caret of a pending click; true when it did. */
  function replayPendingClick(): boolean {
    const click = pendingClick;
    if (!click) return false;
    if (click.path !== state.note.path) {
      pendingClick = null;
      return false;
    }
    if (!showsActiveNote() || !host.isEditable()) return false;
    if (!instance?.engine?.placeCaretAt(click.x, click.y)) return false;
    pendingClick = null;
    return true;
  }

  return {
    mountVisualEditor,
    followMovedPath,
    destroyVisualEditor,
    detach,
    reattach,
    visualEditorShowsActiveNote: showsActiveNote,
    /**
     * Inserts file Markdown (images and links of copied files) at the window point, or at the
     * caret without one; false when the editor does not show the open note or has no position.
     */
    /** Puts inserted files' Markdown at a drop target (null: the caret's block); false when it could not. */
    insertFileMarkdown(markdown: string, target: DropTarget | null): boolean {
      const engine = instance?.engine;
      const tools = chrome;
      if (!engine || !convert || !tools || !showsActiveNote()) return false;
      const view = tools.viewOf(engine.editor);
      const parsed = tools.parseWith(engine.editor, convert.toEditorMarkdown(markdown, layout()));
      const tr = insertAtTarget(view.state, parsed, target ?? caretDropTarget(view.state), isFileLines(markdown), layout().emptyLines);
      if (!tr) return false;
      view.dispatch(tr);
      // Written back at once, not at the library's next report: the copied files are already on
      // disk, and the note that links them is saved with the same pause as typing.
      commitVisualMarkdown(engine.markdown());
      view.focus();
      return true;
    },
    /** The visual editor shows `path`. */
    showsNote: (path: string) => showsActiveNote() && instance?.path === path,
    replaceVisualDocument,
    scheduleVisualRefresh,
    commitVisualMarkdown,
    applyEditability(): void {
      const inst = instance;
      const editable = host.isEditable();
      inst?.engine?.applyEditable();
      const surface = inst?.engine?.surface();
      inst?.host.classList.toggle('is-editor-read-only', !editable);
      surface?.setAttribute('aria-readonly', editable ? 'false' : 'true');
    },
    focusVisualEditor(): boolean {
      if (!showsActiveNote()) return false;
      instance?.engine?.focus();
      return true;
    },
    /**
     * Types `keys` into the editor as if they were pressed in it: its key bindings first (Enter,
     * Backspace, a list's rules), else as text through its input rules. False when it does not
     * show the open note or takes no typing.
     */
    typeKeys(keys: readonly HeldKey[]): boolean {
      const engine = instance?.engine;
      const tools = chrome;
      if (!engine || !tools || !showsActiveNote() || !host.isEditable()) return false;
      const view = tools.viewOf(engine.editor);
      for (const { key, shiftKey } of keys) {
        // Through the surface, so that the editor counts it as the user's own key.
        const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
        view.dom.dispatchEvent(event);
        if (event.defaultPrevented || [...key].length !== 1) continue;
        const { from, to } = view.state.selection;
        if (!view.someProp('handleTextInput', (handle) => handle(view, from, to, key, () => view.state.tr.insertText(key, from, to)))) {
          view.dispatch(view.state.tr.insertText(key, from, to).scrollIntoView());
        }
      }
      return true;
    },
    takeText,
    /**
     * The editor holds typing that `note.text` does not have yet: not reported by the library yet
     * (up to 200 ms), or not made into text yet (a large note's edit, held back until needed).
     */
    ahead(): boolean {
      const inst = instance;
      return Boolean(inst?.engine && (inst.unreported || inst.deferred) && !inst.replacingDocument && userEdit(inst, inst.engine));
    },
    guardClicks,
    handlePanePointerDown,
    replayPendingClick,
    /** The editor that shows the open note with the header's and find's document tools, or null. */
    visualTools(): VisualTools | null {
      const inst = instance;
      const engine = inst?.engine;
      const tools = chrome;
      const c = convert;
      if (!engine || !tools || !c || !showsActiveNote()) return null;
      return {
        view: tools.viewOf(engine.editor),
        tools,
        parse: (markdown) => tools.parseWith(engine.editor, c.toEditorMarkdown(markdown, layout())),
        markdown: () => engine.markdown(),
      };
    },
    /** The next change report is the program's own edit. */
    markProgramEdit(): void {
      if (instance) instance.programEdit = true;
    },
    /** The current instance's generation (for checks after awaits). */
    generation: () => mountGeneration,
  };
}

/**
 * A note text the visual editor made: with its invisible runs (`text`), without them (`stored`),
 * and where it differs from the text before (see `Splice`).
 */
interface WrittenText {
  text: string;
  stored: string;
  changed: { start: number; end: number } | null;
}

/** A text made whole (not by a splice): all of it may have changed. */
function wholeText(text: string): WrittenText {
  const stored = stripInvisibleRuns(text);
  return { text, stored, changed: { start: 0, end: stored.length } };
}

function escape(text: string): string {
  return text.replace(/[&<>"']/g, (char) => `&#${char.charCodeAt(0)};`).replace(/\n/g, '<br>');
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
