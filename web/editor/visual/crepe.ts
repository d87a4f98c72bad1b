import { CrepeBuilder } from '@milkdown/crepe/builder';
import { cursor } from '@milkdown/crepe/feature/cursor';
import { listItem } from '@milkdown/crepe/feature/list-item';
import { placeholder } from '@milkdown/crepe/feature/placeholder';
import '@milkdown/crepe/theme/common/prosemirror.css';
import '@milkdown/crepe/theme/common/reset.css';
import '@milkdown/crepe/theme/common/block-edit.css';
import '@milkdown/crepe/theme/common/cursor.css';
import '@milkdown/crepe/theme/common/link-tooltip.css';
import '@milkdown/crepe/theme/common/placeholder.css';
import '@milkdown/crepe/theme/common/toolbar.css';
import '@milkdown/crepe/theme/common/table.css';
import '@milkdown/crepe/theme/classic.css';
import { editorStateOptionsCtx, editorViewCtx, editorViewOptionsCtx, parserCtx, serializerCtx, type Editor } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { listener } from '@milkdown/kit/plugin/listener';
import { trailingConfig } from '@milkdown/kit/plugin/trailing';
import { syncHeadingIdPlugin, syncListOrderPlugin } from '@milkdown/kit/preset/commonmark';
import { tableSchema } from '@milkdown/kit/preset/gfm';
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import { Fragment, Node as ProseNode, Slice } from '@milkdown/kit/prose/model';
import type { EditorView, NodeView, NodeViewConstructor } from '@milkdown/kit/prose/view';
import { $prose, $view } from '@milkdown/kit/utils';
import { addressLinkPlugin } from './addressLinks';
import { installBlockHandleMoves } from './blockMove';
import { linePaste, pastedSlice } from './pastedSlice';
import { changedBlocks, changedStretch, holdsEdgeSpaces, positionAcross, showsSame } from './changedStretch';
import { changeReportPlugin } from './changeReport';
import { installListItemView, keepingSelection } from './listItemView';
import { createBlockMarkdownWriter } from './blockMarkdown';
import { decorationsPlugin } from './decorations';
export * as conversions from '../conversion';
export * as chrome from '../chrome/chunk';
import { findHighlightVisualPlugin } from '../chrome/chunk';
import { configureEditorMarkdown, editorMarkdownSyntax, isFrontMatter, takeTopBlocks } from '../markdown/milkdown';
import { readBlocks, type ReadBlock } from '../markdown/splice';
import { headingIdPlugin, withHeadingIds } from './headingIds';
import { pageSelectionPlugin } from './pageSelection';
import { withTextDirections } from './textDirection';
import { listOrderPlugin } from './listOrder';
import { tableAlignmentPlugin } from './tableAlignment';
import { cellPaste } from './tableCells';
import { highlightPlugin } from './highlight';
import { keyTablePlugin, type KeyTableHooks } from './keys';
import { placeMenuElement } from './slashMenu';
import { lateFeatureSlot, readDomChanges, startLateFeatures, type StartedFeatures } from './lateFeatures';
import type { MenuOptions } from './menus';
import type { VisualPlugin, VisualPluginContext } from './plugins';
import { underlinePlugin } from './underline';

/**
 * The Milkdown Crepe editor as the visual editor runs it: the kit's builder (no features of its
 * own) with the features chosen here, the editor's own plug-ins and the registered ones. This
 * module is a separate script chunk: the page loads it after its first paint.
 */

export interface EngineOptions extends Omit<KeyTableHooks, 'openSlashMenu'> {
  host: HTMLElement;
  /** The visual editor's input (file text through `toEditorMarkdown`), or its first part. */
  markdown: string;
  /**
   * The input's further parts (see `markdownParts`): appended after the editor is made, a few at
   * a time, each time in a task of its own and outside the undo history.
   */
  rest?: string[];
  /** The further parts are read and shown right after the editor is made, in the same task. */
  readAtOnce?: boolean;
  /** The last part is in (called in a task of its own). */
  loaded?(): void;
  /** A part could not be read: the editor holds only part of the note. */
  loadFailed?(error: unknown): void;
  notePath: string;
  editable(): boolean;
  spellcheck: boolean;
  selectionToolbar: boolean;
  /** The library's change report, 200 ms after the last change (the Markdown is not written yet). */
  onReport(): void;
  /**
   * The document changed, by the user or by the program (an image removed, a card removed, a
   * block moved): called at once, where the library's report comes only up to 200 ms later.
   */
  changed(): void;
  /** The user acted in the editor since the mount (key, input, paste, pointer). */
  userActed(): boolean;
  /** The slash menu's Image and File items: open the file picker for the block. */
  pickFile(kind: 'image' | 'file'): void;
  plugins: VisualPlugin[];
  context: VisualPluginContext;
}

/** One created editor. */
export interface VisualEngine {
  readonly editor: Editor;
  /** The editing surface, or null when the library made none. */
  surface(): HTMLElement | null;
  /** Parts of the input are still to come. */
  loading(): boolean;
  /** The document as the library writes it (every part of the input read first). */
  markdown(): string;
  /**
   * The document now with every part of the input, read first (an immutable value: a later edit
   * makes a new one; the parts still to come being shown does not). Parts read here but not
   * shown yet are shown by the opening later, so that nothing is drawn for a note being left.
   */
  document(): ProseNode;
  /**
   * Reads the parts of the input still to come in tasks of their own (not shown yet), so that
   * `document` then takes no time to read them; rejects when a part could not be read.
   */
  readRest(): Promise<void>;
  /** The opening shows no further part for a while, as after a key (its drawing would slow work that needs the page now). */
  holdOpening(): void;
  /** `markdown()` of `doc` in steps (see blockMarkdown.ts); the generator returns the Markdown. */
  markdownSteps(doc: ProseNode): Generator<void, string, void>;
  /** The texts of `doc`'s code blocks, in order. */
  codeBlockTextsOf(doc: ProseNode): string[];
  /** The texts of the document's code blocks, in order. */
  codeBlockTexts(): string[];
  /** The library's writer of a document's Markdown. */
  serialize(doc: ProseNode): string;
  /**
   * The top-level blocks of the document as read from the input (every part of it read so far,
   * or the text of the last `replaceDocument`) and where each stood in it; null when they could
   * not be paired with the Markdown the parser read.
   */
  readBlocks(): ReadBlock[] | null;
  /** The Markdown of the document's first blocks, up to the first that holds text (its title). */
  leadingMarkdown(): string;
  /** A change of the document followed a user action (not the library's own normalisation). */
  userEdited(): boolean;
  /** The document's last change was an undo or a redo. */
  lastChangeFromHistory(): boolean;
  /** Replaces the selection with the parsed Markdown and puts the caret after it; false when it could not. */
  insertMarkdown(markdown: string): boolean;
  /**
   * Replaces the whole document in one step outside the undo history; keeps the selection when
   * asked. With `marker`, the marker is taken out of the new document in the same step and the
   * caret put where `dropMarker` would put it. With `undoable`, only the stretch that differs is
   * replaced, and the step joins the last event of the undo history: a change the program makes
   * in answer to the user's own (completed tasks moved down after a tick) is taken back with it.
   */
  replaceDocument(markdown: string, keepSelection: boolean, marker?: PlacedMarker, undoable?: boolean): void;
  applyEditable(): void;
  /** The selection's anchor and head. */
  selection(): { anchor: number; head: number };
  /** Selects from `anchor` to `head`, clamped to the document, and focuses. */
  select(anchor: number, head: number): void;
  hasFocus(): boolean;
  focus(): void;
  /** Removes invisible marker runs from the document (or only the caret's block); true when any was removed. */
  removeInvisibleRuns(scope?: 'document' | 'caret'): boolean;
  /**
   * The selection's anchor and head as offsets after `marker`, when it lies in the marker's text
   * block; null otherwise or when the marker is not in the document.
   */
  offsetsAfter(marker: string): { anchor: number; head: number } | null;
  /**
   * Takes `marker` out of the document and puts the caret at `offsets` from its place, kept
   * inside its text block (at the block's end without offsets); false when it is not there.
   */
  dropMarker(marker: string, offsets: { anchor: number; head: number } | null): boolean;
  /** Places the caret at a window point; false when the point has no position. */
  placeCaretAt(x: number, y: number): boolean;
  destroy(): Promise<void>;
}

/** A new-item marker and the caret's offsets after it (null: at the end of its block). */
export interface PlacedMarker {
  text: string;
  offsets: { anchor: number; head: number } | null;
}

const INVISIBLE_RUN = /[\u200B\u200C\u200D\u2060]{8,}/g;
/** The longest a task of the opening of a long note reads its parts before the page gets its turn. */
const LOAD_SLICE_MS = 20;
/**
 * The most of the document (in positions, about characters) one task of the opening appends:
 * the view draws what is appended in the same task, at about 3 ms per thousand.
 */
const LOAD_INSERT_SIZE = 8000;
/** The longest the opening waits for a frame after drawing a part (a window not shown draws none). */
const LOAD_FALLBACK_MS = 100;
/** How long after a key the opening waits before it reads the next part. */
const LOAD_TYPING_PAUSE_MS = 400;
const userEditKey = new PluginKey<boolean>('user-edit-tracker');
const historyChangeKey = new PluginKey<boolean>('history-change-tracker');

export async function createVisualEngine(options: EngineOptions): Promise<VisualEngine> {
  const menuOptions: MenuOptions = { selectionToolbar: options.selectionToolbar, pickFile: (kind) => options.pickFile(kind) };
  // The menus load on first need (see `startMenus`); a table must show as one from the first
  // paint, so a note that may hold one has them before it is shown.
  const menusAtOnce = [options.markdown, ...(options.rest ?? [])].some(mayHoldTable) ? await import('./menus') : null;
  const builder = new CrepeBuilder({ root: options.host, defaultValue: options.markdown });
  builder
    .addFeature(cursor, { virtual: false, width: 4 })
    .addFeature(listItem);
  if (menusAtOnce) menusAtOnce.addMenuFeatures(builder.editor, menuOptions);
  /** The table view of the menus once they are in, for tables drawn after that. */
  let tableView: NodeViewConstructor | null = null;
  if (!menusAtOnce) {
    // A table without its view is drawn as the schema draws it (the library's fallback when a
    // node view makes nothing).
    builder.editor.use(
      $view(tableSchema.node, () => (...args: Parameters<NodeViewConstructor>) => (tableView ? tableView(...args) : (null as unknown as NodeView))),
    );
  }
  builder.editor.use(lateFeatureSlot());
  builder.addFeature(placeholder, { text: '', mode: 'block' });

  const editor = builder.editor;
  let destroyed = false;
  let menus: Promise<void> | null = menusAtOnce ? Promise.resolve() : null;
  let startedMenus: StartedFeatures | null = null;
  /** Where the pointer last moved over the editor before the menus were in. */
  let pointer: { x: number; y: number } | null = null;
  const wake = (event: Event) => {
    if (event.type === 'pointermove') pointer = { x: (event as PointerEvent).clientX, y: (event as PointerEvent).clientY };
    void startMenus();
  };
  const wakeEvents = ['pointermove', 'pointerdown', 'keydown'];
  const stopWaking = () => {
    for (const type of wakeEvents) options.host.removeEventListener(type, wake, true);
  };
  /**
   * Loads the menus and starts them in this editor, once. The first hover, selection or key shows
   * its menu as soon as they are in, without another action: their views look at the selection
   * when they are made, and the last pointer move is made again for the block handle.
   */
  const startMenus = (): Promise<void> => {
    menus ??= import('./menus')
      .then(async ({ addMenuFeatures }) => {
        if (destroyed) return;
        startedMenus = await startLateFeatures(editor, (target) => addMenuFeatures(target, menuOptions));
        stopWaking();
        if (destroyed) return;
        tableView = startedMenus.nodeViews.get(tableSchema.node.id) ?? null;
        // Tables drawn before are drawn anew with their view (the whole document is).
        const current = editor.ctx.get(editorViewCtx);
        if (tableView && holdsTable(current.state.doc)) current.setProps({ nodeViews: { ...current.props.nodeViews, [tableSchema.node.id]: tableView } });
        if (pointer) movePointerAgain(current, pointer);
      })
      .catch((error: unknown) => {
        console.error('Failed to load the editor menus', error);
        menus = null;
      });
    return menus;
  };
  /** The slash menu the "/" key opens waits for the menus the first time. */
  const openMenuAt = (ctx: Ctx, position: number) => {
    if (startedMenus || menusAtOnce) {
      openSlashMenu(ctx, position);
      return;
    }
    void startMenus().then(() => {
      if (destroyed || !startedMenus) return;
      const { selection } = editor.ctx.get(editorViewCtx).state;
      if (selection.empty && selection.from === position && selection.$from.parent.content.size === 0) openSlashMenu(ctx, position);
    });
  };
  if (!menusAtOnce) {
    for (const type of wakeEvents) options.host.addEventListener(type, wake, true);
    // The selection toolbar and the link tooltip show for a selection the program made too, and
    // a table that reaches the note by a paste or from outside wants its view.
    editor.use(
      $prose(
        () =>
          new Plugin<boolean>({
            // Whether a step put a table in: read from what the steps insert, not the document.
            state: { init: () => false, apply: (tr, inserted) => inserted || insertsTable(tr) },
            view: () => ({
              update: (current, previous) => {
                if (menus) return;
                const { doc, selection } = current.state;
                const nearLink = () => doc.rangeHasMark(Math.max(0, selection.from - 1), Math.min(doc.content.size, selection.to + 1), doc.type.schema.marks.link);
                const selected = selection !== previous.selection && (!selection.empty || nearLink());
                if (selected || tableInserted.getState(current.state)) void startMenus();
              },
            }),
            key: tableInserted,
          }),
      ),
    );
  }
  const rest = [...(options.rest ?? [])];
  /** The blocks read so far and where they stood in the input; the next part starts at `readOffset`. */
  let read: ReadBlock[] | null = null;
  let readOffset = options.markdown.length;
  let loadFailure: unknown = null;
  /** Blocks read from the input and not appended yet, in order. */
  const parsed: ProseNode[] = [];
  const pending = () => rest.length > 0 || parsed.length > 0;
  /** Reads parts of the input for up to `budget` ms (at least one) into `parsed`. */
  const readParts = (budget: number) => {
    if (rest.length === 0) return;
    const parse = editor.ctx.get(parserCtx);
    const started = performance.now();
    do {
      const part = rest.shift()!;
      let doc: ProseNode | null = null;
      try {
        doc = parse(part);
      } catch (error) {
        loadFailure = error;
      }
      if (!doc) {
        loadFailure ??= new Error('A part of the note could not be read.');
        rest.length = 0;
        parsed.length = 0;
        return;
      }
      doc.forEach((block) => parsed.push(block));
      const blocks = readBlocks(doc, takeTopBlocks(part), readOffset);
      if (read && blocks) for (const block of blocks) read.push(block);
      else read = null;
      readOffset += part.length;
      // Once per opening, not per part: the page keeps every mark for its lifetime.
      if (rest.length === 0) performance.mark('visual-parts-read');
    } while (rest.length > 0 && performance.now() - started < budget);
  };
  /**
   * A note read whole as the editor is made goes into the editor's first state: its view draws
   * it once, and no step appends the rest (which every plug-in would see again).
   */
  const readAtCreation = options.readAtOnce === true && rest.length > 0;
  /** The first part's document with the rest of the input read after it. */
  const withRest = (first: ProseNode): ProseNode => {
    read = readBlocks(first, takeTopBlocks(options.markdown));
    readParts(Infinity);
    if (parsed.length === 0) return first;
    return first.copy(first.content.append(Fragment.fromArray(parsed.splice(0))));
  };
  /** A part of the input is being appended: not a change of the note. */
  let appending = false;
  await installListItemView(editor);
  // The file dialect: maths kept as TeX, bare addresses kept bare, tables as people type them.
  const note = [options.markdown, ...rest].join('');
  editor.config((ctx) => configureEditorMarkdown(ctx, note)).use(editorMarkdownSyntax);
  editor.config(withTextDirections);
  editor.config((ctx) => {
    // The library ends a document on a list, a quote or code with an empty paragraph: with parts
    // still to come that paragraph would stay between them.
    ctx.update(trailingConfig.key, (previous) => ({ ...previous, shouldAppend: (last, state) => !pending() && previous.shouldAppend(last, state) }));
    // The state's options are asked for right after the note is read into a document.
    ctx.update(editorStateOptionsCtx, (previous) => (stateOptions) => {
      performance.mark('visual-parsed');
      if (!stateOptions.doc) return previous(stateOptions);
      const doc = withHeadingIds(ctx, readAtCreation ? withRest(stateOptions.doc) : stateOptions.doc);
      // The caret starts in the body, not in the front matter.
      const end = frontMatterEnd(doc);
      const selection = stateOptions.selection ?? (end < 0 ? undefined : (Selection.findFrom(doc.resolve(end), 1, true) ?? undefined));
      return previous({ ...stateOptions, doc, selection });
    });
    ctx.update(editorViewOptionsCtx, (previous) => ({
      ...previous,
      editable: () => options.editable(),
      attributes: { spellcheck: options.spellcheck ? 'true' : 'false' },
      transformPasted: (slice, view, plain) => pastedSlice(previous.transformPasted?.(slice, view, plain) ?? slice, view.state.selection),
      // Ahead of the library's paste, which would spread the lines over the table.
      handlePaste: (view, event, slice) => {
        if (previous.handlePaste?.(view, event, slice)) return true;
        const data = event.clipboardData;
        if (!data || !options.editable()) return false;
        const html = data.getData('text/html');
        const text = data.getData('text/plain');
        // The clipboard as the library reads it: plain text as Markdown, anything else as HTML.
        const parse = (markdown: string): Fragment | null => {
          const parsed: unknown = ctx.get(parserCtx)(markdown);
          return parsed instanceof ProseNode ? parsed.content : null;
        };
        let content = slice.content;
        if (html === '' && text !== '') {
          const parsed = parse(text);
          if (!parsed) return false;
          content = parsed;
        }
        const tr = cellPaste(view.state, content, text) ?? (html === '' ? linePaste(view.state, text, parse) : null);
        if (!tr) return false;
        view.dispatch(tr.setMeta('paste', true).setMeta('uiEvent', 'paste'));
        return true;
      },
    }));
  });
  editor.use(
    $prose(
      () =>
        new Plugin<boolean>({
          key: userEditKey,
          state: {
            init: () => false,
            apply: (tr, edited) =>
              edited || (tr.docChanged && tr.getMeta('addToHistory') !== false && options.userActed()),
          },
          view: () => ({
            update: (view, previous) => {
              if (view.state.doc !== previous.doc && !appending) options.changed();
            },
          }),
        }),
    ),
  );
  editor.use(
    $prose(
      () =>
        new Plugin<boolean>({
          key: historyChangeKey,
          state: { init: () => false, apply: (tr, previous) => (tr.docChanged ? isHistoryTransaction(tr) : previous) },
        }),
    ),
  );
  editor.use($prose(() => frontMatterGuard()));
  editor.use($prose(() => highlightPlugin()));
  editor.use($prose((ctx) => keyTablePlugin(ctx, { ...options, openSlashMenu: openMenuAt })));
  for (const plugin of [underlinePlugin, decorationsPlugin, findHighlightVisualPlugin, ...options.plugins]) await plugin.install?.(editor, options.context);
  // The report that carries the document, not its Markdown: the controller asks for the Markdown
  // when it needs it, so a long note is not written out twice per report, at all while typing, or
  // when the editor is made (the kit's listener, which the builder installs, would do that).
  await editor.remove(listener);
  editor.use($prose(() => changeReportPlugin(() => options.onReport())));
  // The library's heading identifiers and list labels, kept without a walk through all the text
  // after every key. The list labels come first: they are set only after the user's own steps,
  // and the heading ids, appended to a step, would hide it from them.
  await editor.remove([syncHeadingIdPlugin, syncListOrderPlugin]);
  editor.use($prose((ctx) => listOrderPlugin(ctx))).use($prose((ctx) => headingIdPlugin(ctx)));
  editor.use($prose(() => tableAlignmentPlugin()));
  editor.use($prose(() => addressLinkPlugin()));
  editor.use($prose(() => pageSelectionPlugin()));

  performance.mark('visual-create');
  await builder.create();
  performance.mark('visual-created');
  const view = () => editor.ctx.get(editorViewCtx);
  if (!readAtCreation) read = readBlocks(view().state.doc, takeTopBlocks(options.markdown));
  else if (read) read = pairShown(read, view().state.doc);
  // The library puts its empty paragraph after a list, a quote or code that ends the note in the
  // first transaction, whatever it is: after the user's first click it was a step of the undo
  // history of its own, which an undo took out to no visible effect and the next redo put back
  // (a redo that seemed to do nothing). Put in now, outside the history, it is nobody's step.
  appending = true;
  try {
    view().dispatch(view().state.tr.setMeta('addToHistory', false));
  } finally {
    appending = false;
  }
  const stopBlockMoves = installBlockHandleMoves({
    host: options.host,
    view,
    editable: () => options.editable(),
    commit: () => options.commitNow(),
  });

  /** Counts the scheduled turns of the opening: a turn of an earlier count is void. */
  let loadTurn = 0;
  /**
   * Runs `step` once a frame went out (so a key typed meanwhile is drawn before the next part
   * comes), or after a while when no frame comes (a window not shown draws none).
   */
  const afterFrame = (step: () => void) => {
    const turn = ++loadTurn;
    const run = () => {
      if (turn !== loadTurn) return;
      loadTurn += 1;
      step();
    };
    requestAnimationFrame(() => setTimeout(run, 0));
    setTimeout(run, LOAD_FALLBACK_MS);
  };
  /**
   * Tasks of the opening that wait for nothing: a message's turn comes without the delay timers
   * add after a few nested ones, and input and frames still come between two of them.
   */
  const channel = new MessageChannel();
  const queued: Array<() => void> = [];
  channel.port1.onmessage = () => queued.shift()?.();
  const soon = (run: () => void) => {
    queued.push(run);
    channel.port2.postMessage(null);
  };
  /** Runs `step` after `ms` (in the next task without any) unless another turn was scheduled meanwhile. */
  const later = (step: () => void, ms = 0) => {
    const turn = ++loadTurn;
    const run = () => {
      if (turn === loadTurn) step();
    };
    if (ms > 0) setTimeout(run, ms);
    else soon(run);
  };
  /** A frame went out since the opening last drew a part (so a key typed meanwhile was drawn). */
  let framed = true;
  let drawn = 0;
  const awaitFrame = () => {
    framed = false;
    const draw = ++drawn;
    const out = () => {
      if (draw === drawn) framed = true;
    };
    requestAnimationFrame(out);
    setTimeout(out, LOAD_FALLBACK_MS);
  };
  /** The last whole document made of the view's and the read blocks, and what it was made of. */
  let whole: { shown: ProseNode; parsed: number; doc: ProseNode } | null = null;
  /** Appends read blocks (at least one) up to `size` in one step outside the undo history. */
  const appendParsed = (size: number) => {
    let taken = 0;
    let total = 0;
    while (taken < parsed.length && (taken === 0 || total + parsed[taken].nodeSize <= size)) {
      total += parsed[taken].nodeSize;
      taken += 1;
    }
    const content = Fragment.fromArray(parsed.splice(0, taken));
    if (content.size > 0) {
      const current = view();
      // A selection the user just made and the view has not read yet would be put back by this
      // step to where it was.
      readDomChanges(current);
      // The whole document stays the same value while its blocks only move into the view.
      const wholeStands = whole !== null && whole.shown === current.state.doc && whole.parsed === parsed.length + taken;
      appending = true;
      try {
        keepingSelection(current, () =>
          current.dispatch(current.state.tr.insert(current.state.doc.content.size, content).setMeta('addToHistory', false)),
        );
      } finally {
        appending = false;
      }
      if (whole && wholeStands) whole = { ...whole, shown: current.state.doc, parsed: parsed.length };
      if (parsed.length === 0) performance.mark('visual-parts-shown');
    }
  };
  let lastInput = -Infinity;
  const typed = () => {
    lastInput = performance.now();
  };
  if (rest.length > 0) for (const type of ['keydown', 'beforeinput']) options.host.addEventListener(type, typed, true);
  const finished = () => {
    performance.mark('visual-loaded');
    for (const type of ['keydown', 'beforeinput']) options.host.removeEventListener(type, typed, true);
    if (loadFailure !== null) options.loadFailed?.(loadFailure);
    else options.loaded?.();
  };
  const loadNext = () => {
    // Reading gives way to typing: each part costs the page about as much as a key does.
    const quiet = performance.now() - lastInput;
    if (quiet < LOAD_TYPING_PAUSE_MS) {
      later(loadNext, LOAD_TYPING_PAUSE_MS - quiet);
      return;
    }
    // Reading and drawing each have a task of their own: together they would hold the page about
    // twice as long as a key may wait. A part is drawn only once a frame went out after the last
    // one; reading draws nothing, and goes on meanwhile.
    const drawing = parsed.length > 0 && (framed || rest.length === 0);
    try {
      if (drawing) appendParsed(LOAD_INSERT_SIZE);
      else readParts(LOAD_SLICE_MS);
    } catch (error) {
      // A step that failed would otherwise end the reading for good, and with it every report.
      loadFailure = error;
      rest.length = 0;
      parsed.length = 0;
    }
    if (drawing) awaitFrame();
    if (!pending()) finished();
    else if (rest.length > 0) later(loadNext);
    else afterFrame(loadNext);
  };
  /** Whatever shows the whole document first takes the parts still to come, at once. */
  const complete = () => {
    if (pending()) {
      if (rest.length > 0) readParts(Infinity);
      if (parsed.length > 0) appendParsed(Infinity);
      later(finished);
    }
    // Never a part of the note taken for the whole.
    if (loadFailure !== null) throw loadFailure;
  };
  /**
   * The whole document without drawing it: whatever only reads it (its text for a save, a flush
   * before the note is left) reads the parts still to come, and the opening shows them later.
   * Drawing a long note's rest at once held the page for seconds.
   */
  const wholeDocument = (): ProseNode => {
    // Typing the view has not read from the page yet is part of the document (as when the rest
    // was appended).
    if (pending()) readDomChanges(view());
    if (rest.length > 0) {
      readParts(Infinity);
      if (rest.length === 0 && parsed.length === 0 && loadFailure !== null) later(finished);
    }
    if (loadFailure !== null) throw loadFailure;
    const shown = view().state.doc;
    if (whole && whole.shown === shown && whole.parsed === parsed.length) return whole.doc;
    if (parsed.length === 0) return shown;
    whole = { shown, parsed: parsed.length, doc: shown.copy(shown.content.append(Fragment.fromArray(parsed))) };
    return whole.doc;
  };
  let reading: Promise<void> | null = null;
  const readRest = () => {
    reading ??= new Promise<void>((resolve, reject) => {
      const step = () => {
        lastInput = performance.now();
        try {
          if (rest.length > 0) readParts(LOAD_SLICE_MS);
        } catch (error) {
          loadFailure ??= error;
          rest.length = 0;
          parsed.length = 0;
        }
        if (loadFailure !== null) {
          // The opening ends with the failure (the editor gives way to the preview).
          if (!pending()) later(finished);
          reject(loadFailure);
        } else if (rest.length > 0) soon(step);
        else resolve();
      };
      step();
    }).finally(() => {
      reading = null;
    });
    return reading;
  };
  if (readAtCreation) {
    // The parts are in the document the view was made with (or one could not be read).
    if (loadFailure === null) performance.mark('visual-parts-shown');
    later(finished);
  } else if (pending()) afterFrame(loadNext);

  const writer = createBlockMarkdownWriter((doc) => editor.ctx.get(serializerCtx)(doc));
  const codeBlockTextsOf = (doc: ProseNode) => {
    const texts: string[] = [];
    doc.descendants((node) => {
      if (node.type.name === 'code_block') texts.push(node.textContent);
      return !node.isTextblock;
    });
    return texts;
  };

  return {
    editor,
    surface: () => options.host.querySelector<HTMLElement>('.ProseMirror'),
    loading: pending,
    markdown: () => writer.markdown(wholeDocument()),
    document: wholeDocument,
    readRest,
    holdOpening: () => {
      lastInput = performance.now();
    },
    markdownSteps: (doc) => writer.steps(doc),
    codeBlockTextsOf,
    leadingMarkdown: () => {
      const { doc } = view().state;
      const blocks: ProseNode[] = [];
      for (let index = 0; index < doc.childCount; index += 1) {
        const block = doc.child(index);
        blocks.push(block);
        if (block.textContent.trim() !== '') break;
      }
      return editor.ctx.get(serializerCtx)(doc.type.create(doc.attrs, blocks));
    },
    codeBlockTexts: () => codeBlockTextsOf(wholeDocument()),
    serialize: (doc) => editor.ctx.get(serializerCtx)(doc),
    readBlocks: () => read,
    userEdited: () => userEditKey.getState(view().state) === true,
    lastChangeFromHistory: () => historyChangeKey.getState(view().state) === true,
    insertMarkdown(markdown) {
      const doc = editor.ctx.get(parserCtx)(markdown);
      if (!doc) return false;
      const current = view();
      const tr = current.state.tr.replaceSelection(new Slice(doc.content, 0, 0));
      current.dispatch(tr.scrollIntoView());
      current.focus();
      return true;
    },
    replaceDocument(markdown, keepSelection, marker, undoable = false) {
      const doc = editor.ctx.get(parserCtx)(markdown);
      if (!doc) return;
      read = readBlocks(doc, takeTopBlocks(markdown));
      // The new document is whole: the parts of the old one still to come are dropped.
      if (pending()) {
        rest.length = 0;
        parsed.length = 0;
        later(finished);
      }
      const current = view();
      const { anchor, head } = current.state.selection;
      let tr = current.state.tr;
      if (undoable) {
        const changed = changedStretch(current.state.doc.content, doc.content, 'markup');
        if (changed) tr = tr.replace(changed.start, changed.endBefore, doc.slice(changed.start, changed.endAfter));
        // The history's own mark of a step a plug-in appends to the user's: it never starts an event.
        tr.setMeta('appendedTransaction', tr);
      } else {
        // Only the blocks the newer text changes: the block the user is typing in keeps the
        // spaces just typed at its end, which its Markdown's parse would drop.
        const blocks = changedBlocks(current.state.doc, doc);
        if (blocks) tr = tr.replace(blocks.start, blocks.endBefore, doc.slice(blocks.start, blocks.endAfter));
        tr.setMeta('addToHistory', false);
      }
      // The selection moves with the text around the stretch that changed (a line another
      // program changed above the caret), so that typing goes on where it was.
      if (keepSelection && !undoable) {
        const size = tr.doc.content.size;
        const changed = changedStretch(current.state.doc.content, tr.doc.content, 'text');
        const place = (position: number) => Math.max(0, Math.min(size, positionAcross(changed, position)));
        tr = tr.setSelection(TextSelection.between(tr.doc.resolve(place(anchor)), tr.doc.resolve(place(head))));
      }
      // In the same step: the list items' views, made anew by the replacement, restore the
      // selection they saw when they were made, a frame later.
      if (marker) takeMarkerOut(tr, marker.text, marker.offsets);
      current.dispatch(tr);
      // The view may hold other nodes for the same blocks (its own around the stretch that
      // changed, headings given identifiers): the next save must find them unchanged by
      // identity, or it writes them again in the editor's own spelling.
      if (read) read = pairShown(read, view().state.doc, { markdown, serialize: editor.ctx.get(serializerCtx) });
    },
    applyEditable: () => view().setProps({ editable: () => options.editable() }),
    selection: () => {
      const { anchor, head } = view().state.selection;
      return { anchor, head };
    },
    select(anchor, head) {
      if (Math.max(anchor, head) > view().state.doc.content.size) complete();
      const current = view();
      const size = current.state.doc.content.size;
      const clamp = (position: number) => Math.max(0, Math.min(size, position));
      const selection = TextSelection.between(current.state.doc.resolve(clamp(anchor)), current.state.doc.resolve(clamp(head)));
      current.dispatch(current.state.tr.setSelection(selection));
      current.focus();
    },
    hasFocus: () => view().hasFocus(),
    focus: () => view().focus(),
    // Parts still to come need none removed: they are read from the note's text, which holds
    // no marker runs (they are taken out when a note is read and from every text made here).
    removeInvisibleRuns: (scope = 'document') => removeInvisibleRuns(view(), scope),
    offsetsAfter: (marker) => offsetsAfter(view(), marker),
    dropMarker: (marker, offsets) => dropMarker(view(), marker, offsets),
    placeCaretAt: (x, y) => placeCaretAt(view(), x, y),
    destroy: async () => {
      loadTurn += 1;
      destroyed = true;
      queued.length = 0;
      channel.port1.close();
      stopWaking();
      stopBlockMoves();
      startedMenus?.release();
      await builder.destroy();
      await startedMenus?.stop();
    },
  };
}

/**
 * The read blocks paired with the blocks the view shows where these differ from them only in the
 * heading identifiers the editor sets when it is made (derived from the heading's text, not read
 * from the note): a save then finds them unchanged by identity, as it does every other block.
 * Given the text read (`text.markdown`), also a block kept as shown when a newer text went in,
 * with spaces at an end of a line that the text holds and its parse drops: the block read lacks
 * them, and a save of the words typed after them would put them after the words.
 */
export function pairShown(read: ReadBlock[], doc: ProseNode, text?: { markdown: string; serialize: (doc: ProseNode) => string }): ReadBlock[] {
  return read.map((block, index) => {
    const shown = index < doc.childCount ? doc.child(index) : null;
    if (!shown || shown === block.node || shown.type !== block.node.type) return block;
    const attrs = 'id' in shown.attrs ? { ...block.node.attrs, id: shown.attrs['id'] } : block.node.attrs;
    const same = shown.hasMarkup(block.node.type, attrs, block.node.marks) && shown.content.eq(block.node.content);
    if (same) return { ...block, node: shown };
    if (!text || block.start < 0 || !showsSame(shown, block.node)) return block;
    const written = (node: ProseNode) => text.serialize(doc.type.create(null, node));
    // The block's whole lines: its place may start after blanks that start its first line, and
    // end before blanks that end its last.
    const { markdown } = text;
    const end = markdown.indexOf('\n', block.end);
    const lines = markdown.slice(markdown.lastIndexOf('\n', block.start - 1) + 1, end < 0 ? markdown.length : end);
    return holdsEdgeSpaces(lines, written(block.node), written(shown)) ? { ...block, node: shown } : block;
  });
}

/** Where the body starts after the note's front matter (the code block at the very top that stands for it), or -1 without one. */
function frontMatterEnd(doc: ProseNode): number {
  const first = doc.firstChild;
  return first && isFrontMatter(first) ? first.nodeSize : -1;
}

/**
 * A caret in the note's front matter taken to the start of the body: typing there would go
 * nowhere. Null when the selection is not a caret in it, or no text follows it.
 */
function caretOutOfFrontMatter(state: EditorState): Selection | null {
  const end = frontMatterEnd(state.doc);
  if (end < 0 || !state.selection.empty || state.selection.from >= end) return null;
  return Selection.findFrom(state.doc.resolve(end), 1, true);
}

/**
 * The part in the body of a selection that reaches into the note's front matter: an edit over it
 * acts on the body, and the front matter keeps its bytes. A selection all inside the front
 * matter gives the body's start (`alsoWithin`) or null (a cut of it only copies). Null as well
 * for a caret, or a selection that does not reach into the front matter.
 */
function bodyPartOfSelection(state: EditorState, alsoWithin = true): Selection | null {
  const end = frontMatterEnd(state.doc);
  const { from, to, empty } = state.selection;
  if (end < 0 || empty || from >= end || (to <= end && !alsoWithin)) return null;
  const start = Selection.findFrom(state.doc.resolve(end), 1, true);
  if (!start) return null;
  return TextSelection.between(start.$from, state.doc.resolve(Math.max(to, start.from)));
}

/** Keys that change the text over the selection (a character typed, a deletion, a new line). */
function editsSelection(event: KeyboardEvent): boolean {
  if (event.isComposing || ['Backspace', 'Delete', 'Enter', 'Process'].includes(event.key)) return true;
  return [...event.key].length === 1 && !event.ctrlKey && !event.metaKey;
}

/** Narrows the selection to its part in the body before an edit acts on it; the event goes on. */
function keepToBody(view: EditorView, alsoWithin = true): false {
  const body = bodyPartOfSelection(view.state, alsoWithin);
  if (body && !body.eq(view.state.selection)) view.dispatch(view.state.tr.setSelection(body));
  return false;
}

/**
 * The note's front matter is shown as it stands: no step may change it, but one that replaces
 * the whole document. Typing, a deletion, a cut or a paste over a selection that takes it in (a
 * Select All) acts on the body part of the selection, and a caret never rests in it (Ctrl+Home,
 * Up from the first line, a click), where typing would be refused without a sign; a selection
 * inside it can still be made and copied.
 */
function frontMatterGuard(): Plugin {
  return new Plugin({
    key: new PluginKey('front-matter-guard'),
    filterTransaction: (tr, state) => {
      const first = state.doc.firstChild;
      if (!tr.docChanged || !first || !isFrontMatter(first)) return true;
      let end = first.nodeSize;
      let size = state.doc.content.size;
      for (const step of tr.steps) {
        let touches = false;
        const map = step.getMap();
        map.forEach((from, to) => {
          if (from < end && !(from === 0 && to >= size)) touches = true;
        });
        if (touches) return false;
        end = map.map(end, -1);
        size = map.map(size, 1);
      }
      return true;
    },
    appendTransaction: (_transactions, _old, state) => {
      const out = caretOutOfFrontMatter(state);
      return out ? state.tr.setSelection(out) : null;
    },
    props: {
      handleDOMEvents: {
        keydown: (view, event) => editsSelection(event) && keepToBody(view),
        beforeinput: (view, event) => /^(insert|delete)/.test(event.inputType) && keepToBody(view),
        paste: (view) => keepToBody(view),
        cut: (view) => keepToBody(view, false),
      },
    },
  });
}

/**
 * Whether a note's Markdown may hold a table: some line is a table's delimiter row (dashes,
 * colons and at least one bar). A line that only looks like one loads the menus a little early.
 */
export function mayHoldTable(markdown: string): boolean {
  return /^(?=[^\n]*\|)(?=[^\n]*-)[|: \t\r-]+$/m.test(markdown);
}

const tableInserted = new PluginKey<boolean>('table-inserted');

export function insertsTable(tr: Transaction): boolean {
  return tr.steps.some((step) => {
    const content = (step as { slice?: Slice }).slice?.content;
    let found = false;
    content?.descendants((node) => {
      if (node.type.name === tableSchema.node.id) found = true;
      return !found && !node.isTextblock;
    });
    return found;
  });
}

function holdsTable(doc: ProseNode): boolean {
  let found = false;
  doc.descendants((node) => {
    if (node.type.name === tableSchema.node.id) found = true;
    return !found && !node.isTextblock;
  });
  return found;
}

/**
 * Makes the last pointer move over the editor again, for what shows on hover: the block handle
 * follows pointer moves, the link tooltip mouse moves (the browser's own mouse move of that
 * hover may have come before the menus were in, and the pointer may rest there).
 */
export function movePointerAgain(view: Pick<EditorView, 'root' | 'dom'>, at: { x: number; y: number }): void {
  const target = view.root.elementFromPoint?.(at.x, at.y);
  if (!target || !view.dom.contains(target)) return;
  const move = { clientX: at.x, clientY: at.y, bubbles: true };
  target.dispatchEvent(new PointerEvent('pointermove', move));
  target.dispatchEvent(new MouseEvent('mousemove', move));
}

/**
 * Opens the kit's slash menu at `position` through its menu interface. Opened that way the kit
 * does not place it (it places a menu that typing opened), so it is placed here, now and again
 * on the next frame, when its items are drawn. It opens on its first item: the kit keeps the item
 * hovered when the menu last closed, so "/" and Enter made that block again (or opened the file
 * picker after "File") instead of a paragraph.
 */
function openSlashMenu(ctx: Ctx, position: number): void {
  let firstHovered = false;
  const open = () => {
    (ctx as unknown as { use(name: string): { get(): { show(position: number): void } } }).use('menuAPICtx').get().show(position);
    const view = ctx.get(editorViewCtx);
    const menu = view.dom.parentElement?.querySelector<HTMLElement>('.milkdown-slash-menu');
    if (!menu) return;
    placeMenuElement(menu, view.coordsAtPos(Math.min(position, view.state.doc.content.size)));
    // A press on the first group's tab is the kit's own way to hover that group's first item.
    const firstTab = menu.querySelector('.tab-group li');
    if (!firstHovered && firstTab) {
      firstHovered = true;
      firstTab.dispatchEvent(new PointerEvent('pointerdown'));
    }
  };
  try {
    open();
    requestAnimationFrame(() => {
      try {
        open();
      } catch (error) {
        console.error('Failed to open the slash menu', error);
      }
    });
  } catch (error) {
    console.error('Failed to open the slash menu', error);
  }
}

/** The document position where `text` starts inside one text node, or null. */
function findText(doc: ProseNode, text: string): number | null {
  let found: number | null = null;
  doc.descendants((node, position) => {
    if (found !== null) return false;
    const at = node.isText && node.text ? node.text.indexOf(text) : -1;
    if (at >= 0) found = position + at;
    return found === null;
  });
  return found;
}

export function offsetsAfter(view: EditorView, marker: string): { anchor: number; head: number } | null {
  const { doc, selection } = view.state;
  const at = findText(doc, marker);
  if (at === null) return null;
  const $at = doc.resolve(at);
  const inside = (position: number) => position >= $at.start() && position <= $at.end();
  if (!inside(selection.anchor) || !inside(selection.head)) return null;
  const end = at + marker.length;
  return { anchor: Math.max(0, selection.anchor - end), head: Math.max(0, selection.head - end) };
}

/** Deletes `marker` in `tr` and puts the caret at `offsets` from its place, kept in its block. */
function takeMarkerOut(tr: Transaction, marker: string, offsets: { anchor: number; head: number } | null): boolean {
  const at = findText(tr.doc, marker);
  if (at === null) return false;
  tr.delete(at, at + marker.length);
  const blockEnd = tr.doc.resolve(at).end();
  const place = (offset: number | undefined) => (offset === undefined ? blockEnd : Math.min(at + offset, blockEnd));
  tr.setSelection(TextSelection.create(tr.doc, place(offsets?.anchor), place(offsets?.head)));
  return true;
}

export function dropMarker(view: EditorView, marker: string, offsets: { anchor: number; head: number } | null): boolean {
  const tr = view.state.tr;
  if (!takeMarkerOut(tr, marker, offsets)) return false;
  view.dispatch(tr);
  view.focus();
  return true;
}

function removeInvisibleRuns(view: EditorView, scope: 'document' | 'caret'): boolean {
  const ranges: Array<[number, number]> = [];
  const collect = (node: ProseNode, position: number) => {
    if (!node.isText || !node.text) return;
    for (const match of node.text.matchAll(INVISIBLE_RUN)) {
      ranges.push([position + match.index, position + match.index + match[0].length]);
    }
  };
  const { $from } = view.state.selection;
  if (scope === 'caret' && $from.parent.isTextblock) {
    $from.parent.forEach((child, offset) => collect(child, $from.start() + offset));
  } else {
    view.state.doc.descendants(collect);
  }
  if (ranges.length === 0) return false;
  let tr = view.state.tr;
  for (const [from, to] of ranges.reverse()) tr = tr.delete(from, to);
  view.dispatch(tr);
  return true;
}

function placeCaretAt(view: EditorView, x: number, y: number): boolean {
  const box = view.dom.getBoundingClientRect();
  let position: number | null = null;
  if (y < box.top) position = 0;
  else if (y > box.bottom) position = view.state.doc.content.size;
  else position = view.posAtCoords({ left: x, top: y })?.pos ?? null;
  if (position === null) return false;
  const selection = TextSelection.near(view.state.doc.resolve(position));
  view.dispatch(view.state.tr.setSelection(selection));
  view.focus();
  return true;
}
