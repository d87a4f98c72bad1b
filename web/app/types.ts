/**
 * The frame's types, and nothing else: every frame file and every feature may import this module
 * without pulling code in, which keeps the page's imports free of circles.
 */
import type { NoteContentSavedPayload, NoteFileChangedPayload, NotesApi, NotesMetadata } from './api/types';
import type { KestovaBridge } from './bridge';
import type { MessageKey, TranslateParams } from './i18n';
import type { DefinitionKind } from './model';
import type { PageState } from './state';

export type FocusLane = 'tree' | 'favorite' | 'files' | 'editor';

/** Where the focus goes after the next render: a lane, and in it the item of `path`. */
export interface FocusTarget {
  lane: FocusLane;
  path?: string;
}

/** What a caller of `lanes.showLibraryChange` needs besides the lanes patched. */
export interface LibraryChangeOptions {
  /** The open note closed, moved or another one opened: the editor lane is drawn again too. */
  editorLane?: boolean;
  /** Another folder is shown: its list is drawn afresh from its top. */
  newFolder?: boolean;
  /** Where the focus goes after (else the target set with `setFocusTarget`, if any). */
  focus?: FocusTarget | null;
}

export interface RenderEditorLaneOptions {
  /** Mount the editor later (the editor decides when) instead of right away. */
  deferEditorMount?: boolean;
}

/** What kind of window the page is in; fixed once the launch mode is known. */
export interface PageFlags {
  /** The shell's bridge is there (the desktop application, not a browser). */
  readonly desktop: boolean;
  /** The window shows one note alone. */
  readonly noteWindow: boolean;
  readonly screenshot: boolean;
  /** Note window or screenshot run: the editor lane alone, no app-state writes. */
  readonly reducedShell: boolean;
  /** The user agent names Windows; hides the iCloud interface and the spelling toggle. */
  readonly windowsBuild: boolean;
}

/** The text of `key` in the page's language. */
export type Translator = (key: MessageKey, params?: TranslateParams) => string;

/**
 * What a view draws from: the state (read only), the translator and the window's flags. Views
 * return markup text and never reach the API; handlers do that.
 */
export interface ViewContext {
  readonly state: Readonly<PageState>;
  readonly tr: Translator;
  readonly flags: PageFlags;
  /** Collapsed folders of the folder bar, in the order they were collapsed (persisted). */
  readonly collapsedFolders: ReadonlySet<string>;
}

/**
 * One loaded page: its state, its API object and the frame's services. Views read `state`;
 * handlers change it, schedule the saves its persisted keys need, set a focus target and call
 * `render` or `renderEditorLane`.
 */
export interface Page {
  readonly win: Window;
  readonly doc: Document;
  readonly state: PageState;
  readonly api: NotesApi;
  /** The shell's bridge, null outside the desktop application. */
  readonly bridge: KestovaBridge | null;
  readonly mount: HTMLElement;
  /** The note this window shows alone ("" in the main window). */
  readonly noteWindowPath: string;
  readonly features: PageFeatures;
  /** Collapsed folders of the folder bar, in the order they were collapsed (persisted). */
  collapsedFolders: Set<string>;
  /** Focus target of the next render. */
  pendingFocus: FocusTarget | null;
  /** The lane and item that last held the focus inside the three lanes. */
  lastFocus: FocusTarget | null;
  /** A full render waits for the selection in the sync debug box to end. */
  renderDeferred: boolean;

  isDesktop(): boolean;
  isNoteWindow(): boolean;
  isScreenshotMode(): boolean;
  isReducedShell(): boolean;
  /** The user agent names Windows; hides the iCloud interface and the spelling toggle. */
  isWindowsBuild(): boolean;
  /** What views draw from, as the page is now. */
  viewContext(): ViewContext;

  /** The text of `key` in the page's language. */
  tr: Translator;
  render(): void;
  renderEditorLane(options?: RenderEditorLaneOptions): void;
  setFocusTarget(target: FocusTarget | null): void;
  /** Shows one line as the toast for 2600 ms. */
  showToast(message: string): void;
  scheduleAppStateSave(): void;
  saveAppStateNow(): Promise<void>;
}

/** A view: markup text drawn from the view context. */
export type View = (view: ViewContext) => string;

/**
 * A conflict between the open note's unsaved text and its file: the text all three share before
 * and after it, and the three differing middles (base: the text last read or written, local: the
 * editor's, incoming: the file's now).
 */
export interface EditorConflictTexts {
  filePath: string;
  before: string;
  local: string;
  base: string;
  incoming: string;
  after: string;
}

/**
 * The registry through which the feature folders plug into the frame. Until a feature registers a
 * member, the frame's default stands in: views draw empty lanes and steps do the least that keeps
 * start-up and events coherent.
 *
 * `events` and `bind` members are reactions: every feature's reaction runs, in registration order.
 * Every other member has one owner: a second feature registering it is an error at boot.
 */
export interface PageFeatures {
  startup: {
    /** Update checks at start and on their timer (release notes and update notice). */
    startUpdateChecks(page: Page): Promise<void>;
    /** Reads the telemetry choices and pings when enabled. */
    initTelemetry(page: Page): Promise<void>;
    /** Takes the notes metadata document over into the page state. */
    applyMetadata(page: Page, metadata: NotesMetadata): void;
    /** Drops favorites whose folder is no longer in `state.trees`; true when any was dropped. */
    dropMissingFavorites(page: Page): boolean;
    /** Refreshes the titles of favorite notes. */
    refreshFavoriteTitles(page: Page): Promise<void>;
    /** Writes the page's metadata back. */
    saveMetadata(page: Page): Promise<void>;
    /** The newest version of the release-notes table, or null. */
    newestReleaseNotesVersion(page: Page): string | null;
    /** Listens to the desktop client's file drag-and-drop DOM events (desktop only, once at start-up). */
    installFileDropListeners(page: Page): void;
  };
  navigation: {
    /** The list sort mode stored for a folder. */
    folderSortMode(page: Page, folderPath: string): string;
    /** Fills `library.files` (and the board lanes) with the folder's notes. */
    listFolder(page: Page, folderPath: string): Promise<void>;
    /**
     * Selects a folder as the folder bar does: lists it, opens its first note, renders; then opens
     * `note` when it is listed. A note of the folder opened meanwhile stays open instead.
     */
    selectFolder(page: Page, folderPath: string, options?: { note?: string }): Promise<void>;
    /**
     * Opens a listed note in the editor and renders. The note's list item takes the keyboard
     * focus unless `preserveFocus` keeps it where it is.
     */
    openNote(page: Page, filePath: string, options?: { preserveFocus?: boolean }): Promise<void>;
    /** Opens a note in its folder, switching the shown folder first when needed. */
    openNoteInFolder(page: Page, notePath: string): Promise<void>;
    /** Loads `activeFile` into the editor (note windows, screenshot runs). */
    loadNote(page: Page): Promise<void>;
    /** Reads the open note again when it has no unsaved edits. */
    rereadOpenNote(page: Page): Promise<void>;
    /** Fills `board.lanes` and `library.files` for a folder shown as a board. */
    listBoard(page: Page, folderPath: string): Promise<void>;
    /** Switches a folder between list and board view (the folder menu's "toggleJiraView"). */
    toggleBoardView(page: Page, folderPath: string): Promise<void>;
    /** Deletes the open note after asking, as the note list's delete does. */
    deleteOpenNote(page: Page): Promise<void>;
    /** Creates a note in the folder and opens it (first in the folder's manual order on a board). */
    createNoteInFolder(page: Page, folderPath: string): Promise<void>;
  };
  /** Reactions to the back end's events (every registered reaction runs). */
  events: {
    noteFileChanged(page: Page, payload: NoteFileChangedPayload): void;
    noteContentSaved(page: Page, payload: NoteContentSavedPayload): void;
    pushSyncActivity(page: Page, message: string): void;
    /** The sync record changed by a back-end event (a progress line): the parts drawing it redraw. */
    syncStateChanged(page: Page): void;
    openSettings(page: Page): void;
    /**
     * The open note's text was just loaded, re-read or pushed from another window (`text` as
     * read): a feature that looks for conflicts in it does so here.
     */
    noteTextRead(page: Page, path: string, text: string): void;
    /**
     * The open note's unsaved edits and a newer version of its file changed the same lines: a
     * feature that reviews conflicts opens its review of them here.
     */
    editorConflict(page: Page, conflict: EditorConflictTexts): void;
    /**
     * The conflict under review (`sync.conflict`) was found, changed or dropped: each feature
     * redraws the parts of it that it draws (the editor its bar and read-only state, sync its
     * review and the list's mark), the open editor staying as it is.
     */
    conflictChanged(page: Page): void;
  };
  views: {
    /** Buttons before the hide button of the folder lane's title bar (the filter). */
    treeTitleStart: View;
    /** Buttons after the hide button (the hide-empty toggle). */
    treeTitleEnd: View;
    /** Content of the tree navigation. */
    tree: View;
    /** Below the tree: the add-remote-folder and add-folder buttons. */
    treeFooter: View;
    /** The list toolbar's actions after the report-bug button. */
    listToolbar: View;
    /** Content of the note list container (empty for a board). */
    list: View;
    /** Content of the board container (empty for a list). */
    board: View;
    /** After the list toolbar's actions: the board's own toolbar (empty for a list). */
    boardToolbar: View;
    /** After the list container (the board's show-editor button). */
    listFooter: View;
    /** Extra style variables of the shell in board view ("--name: value;" pairs). */
    boardStyle: View;
    /** The whole editor lane (`section.lane.lane-editor`). */
    editorLane: View;
    /** The settings dialog, drawn after the full shell; `syncTab` draws the sync tab's panel. */
    settings(view: ViewContext, syncTab: View): string;
    /** Content of the settings dialog's sync tab. */
    settingsSyncTab: View;
    /** The release-notes splash, drawn after the full shell. */
    releaseNotes: View;
    /** Dialogs drawn after the full shell: remote folders, conflicts. */
    dialogs: View;
    /** The update notice, drawn after the full shell's dialogs. */
    updateNotice: View;
    /** Drawn after either shell: the sync activity stack. */
    notices: View;
  };
  /**
   * Lanes redrawn in place from the state, for changes that a full render would answer by
   * rebuilding far more than changed.
   */
  lanes: {
    /**
     * Redraws the note list's entries whose data changed (entries keyed by note path; the others
     * keep their elements, the scroll and the focus stay). False where no note list is drawn (a
     * board, a note window), for the caller to render when it must.
     */
    patchList(page: Page): boolean;
    /** Redraws the folder bar's tree and favourites when they changed; renders where none is drawn. */
    patchFolderBar(page: Page): void;
    /**
     * Brings a drawn board up to date in place: its lanes, its cards (keyed by note path, an
     * unchanged card keeping its element), its toolbar menu and show-editor strip. False, with
     * nothing drawn, where no board is drawn to patch, for the caller to render.
     */
    patchBoard(page: Page): boolean;
    /**
     * Brings the folder bar, the note list or board, and the parts around them that only they draw
     * (the folder bar's title bar and footer, the list toolbar) up to date in place. False, with
     * nothing drawn, where more changed (a list turned board or back, what lies over the lanes),
     * for the caller to render.
     */
    patchLanes(page: Page): boolean;
    /**
     * Shows a change to the library's state (folders, notes, the open note, a board's lanes and
     * cards): the lanes patched in place (`patchLanes`), the editor lane drawn again where
     * `editorLane` asks, the focus given to the target; a full render where the lanes cannot be
     * patched. The one way features show such a change.
     */
    showLibraryChange(page: Page, options?: LibraryChangeOptions): void;
    /**
     * After a part over the lanes (a dialog) was drawn alone as the state has it: the record of
     * what is drawn around the lanes takes it, so the next patch does not render for it.
     */
    recordOverlays(page: Page): void;
  };
  /**
   * The tag and priority definitions, as the settings lists change them. Each one shows the change
   * where definitions are drawn (`showMetadataChange`) and saves the metadata when it changed
   * something.
   */
  definitions: {
    add(page: Page, kind: DefinitionKind, name: string): void;
    rename(page: Page, kind: DefinitionKind, oldName: string, newName: string): void;
    /** Asks first; removes the definition from every note on confirmation. */
    remove(page: Page, kind: DefinitionKind, name: string): Promise<void>;
    setPriorityColor(page: Page, priority: string, color: string): void;
  };
  editor: {
    /** One-time installations at boot: focus tracking and the periodic re-read of the note. */
    install(page: Page): void;
    /** The editor lane holds the focus (a render hands it back afterwards). */
    captureFocus(page: Page): boolean;
    /**
     * Before the editor lane's markup is replaced: the visual editor is taken out whole when it
     * was built for what the page now shows (the same note and view), and torn down otherwise.
     */
    detach(page: Page): void;
    /**
     * After the render: puts the editor taken out back into the new lane, or mounts the editor
     * of the open note, handing over a focus target that is not the editor.
     */
    mount(page: Page, options: { defer: boolean; focusTarget: FocusTarget | null }): void;
    /** Focuses the editor (its own selection stays). */
    restoreFocus(page: Page): void;
    /** Brings the read-only state of the editor up to date. */
    applyEditability(page: Page): void;
    /**
     * Writes the open note's pending edits now (cancelling the autosave timer) and waits for any
     * running save. Every operation that changes files, folders or the selection calls it first.
     */
    flushPendingSave(page: Page): Promise<void>;
    /**
     * Files dropped from outside onto the editor at the page point (x, y): the editor inserts
     * them there when it shows the open note in its visual view, and otherwise does nothing.
     */
    insertDroppedFiles(page: Page, paths: readonly string[], point: { x: number; y: number }): void;
    /**
     * Forgets the open note's pending edits (its file is about to go away: the note or a folder
     * holding it is being deleted) and waits for any running save, so no save lands afterwards.
     */
    dropPendingSave(page: Page): Promise<void>;
    /**
     * The newest request to open a note: a generation that grows with every open, and the note
     * asked for. A navigation that awaits compares it to learn whether a note was opened meanwhile.
     */
    openRequest(page: Page): { generation: number; path: string };
    /** Whether the editor holds the text of the note at `path` (a newer open has not replaced it). */
    holdsNote(page: Page, path: string): boolean;
    /**
     * The open note at `path` is no longer in its folder's list (deleted or renamed outside the
     * app). Answers whether it stays open: it does when it holds edits not written yet (the
     * editor's newest typing included), which the user's next edit or leaving the note writes.
     */
    keepsUnsavedNote(page: Page, path: string): Promise<boolean>;
    /**
     * Puts `text` in the editor as an edit of the open note at `path`, shown at once and saved like
     * typing; false when the editor does not hold that note.
     */
    replaceNoteText(page: Page, path: string, text: string): boolean;
    /**
     * A note, or a folder after `rewriteFolderPaths`, was renamed or moved: the open note (at or
     * under `from`) follows to its new path, loaded as it was (its editor lane is then drawn again
     * for that path).
     */
    followMovedPath(page: Page, from: string, to: string): void;
  };
  /** The folder bar's iCloud actions: the folder menu's choices and the add-remote-folder button. */
  icloud: {
    /** Starts syncing a root; a failure is thrown for the folder menu's alert. */
    addRoot(page: Page, folderPath: string): Promise<void>;
    /** Asks, then stops syncing a root; reports its own failure. */
    removeRoot(page: Page, folderPath: string): Promise<void>;
    /** Shows the records iCloud holds for a synced root. */
    showInventory(page: Page, folderPath: string): void;
    /** Opens the dialog that adds a folder known only in iCloud to this computer. */
    openRemoteFolderDialog(page: Page): void;
  };
  /** Handler binding (every registered binder runs). */
  bind: {
    /** Document-level listeners of the features, installed once at boot before the first render. */
    installOnce(page: Page): void;
    /** Handlers of the elements of a full render. */
    page(page: Page, root: HTMLElement): void;
    /** Handlers of a freshly rendered editor lane. */
    editorLane(page: Page, lane: HTMLElement): void;
    /**
     * Handlers of the settings dialog (`.settings-backdrop`), bound after a full render and
     * again when a tab switch redraws the dialog alone.
     */
    settingsDialog(page: Page, dialog: HTMLElement): void;
  };
}

/** A feature's registration: its name (for error messages) and any members of any group. */
export type FeatureSet = { name?: string } & { [Group in keyof PageFeatures]?: Partial<PageFeatures[Group]> };
