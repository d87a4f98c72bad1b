/**
 * The page's side of images and attachment cards in the editor lane: registers the editor
 * plug-ins, inserts files (picked or dropped) and pasted images into the open note, completes the
 * preview's cards, and handles clicks on cards, their audio controls and image drags.
 */
import type { Slice } from '@milkdown/kit/prose/model';
import type { EditorView } from '@milkdown/kit/prose/view';
import { noteImageUrl, type Page } from '../../app';
import { askText, confirmAction } from '../../ui/dialogs';
import { registerVisualPlugin } from '../visual/plugins';
import { attachmentDetails, completeFallbackCards, handleFallbackCardClick, removeMessage } from './attachmentCards';
import { editorPlayer, pruneEditorPlayers, startAudio, stopAudio, currentAudio } from './audio';
import type { CardRange } from './cardNodes';
import type { ImageContext } from './imageNodes';
import type { PastedImage, SavedImage } from '../images/paste';
import { copyForInsert, failureMessage, insertIntoText, insertItemOf, type InsertItem } from '../images/insert';
import { dropTargetFromPoint, moveImageRange, removeDropIndicator, showDropIndicator, type DropTarget } from '../images/dropTargets';
import { installFileDrags } from '../images/fileDrags';
import { hideLinkPopups, installAttachmentMenu, installCardHoverGuard, openLinkedNote, opensNote } from './attachmentLinks';

/** What the lane offers: whether the visual editor shows a note, and inserting Markdown into it. */
export interface EditorAccess {
  shows(notePath: string): boolean;
  editable(): boolean;
  /** Inserts file Markdown at a drop target (null: the caret's block); false when the editor could not. */
  insertMarkdown(markdown: string, target: DropTarget | null): boolean;
  /** The raw fallback: puts the note's new text in place and schedules its save. */
  commitText(text: string): void;
  focusEditor(): void;
}

type EditorNodes = typeof import('./editorNodes');
let nodes: EditorNodes | null = null;
let nodesLoading: Promise<EditorNodes> | null = null;

/**
 * The editor-library side of images and cards, loaded once. Every editor waits for it while it is
 * built; a failed load is tried again by the next editor.
 */
export function loadEditorNodes(): Promise<EditorNodes> {
  nodesLoading ??= import('./editorNodes').then(
    (loaded) => (nodes = loaded),
    (error: unknown) => {
      nodesLoading = null;
      throw error;
    },
  );
  return nodesLoading;
}

const errorMessage = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function installEditorAssets(page: Page, access: EditorAccess) {
  const { state, api, win, doc } = page;
  let view: EditorView | null = null;
  const covers = new Map<string, string | null>();
  const coverKey = (note: string, target: string) => `${note}\n${target}`;
  const activeNote = () => state.note.path || null;
  const ask = (options: { id: string; label: string; confirmLabel: string; value: string }) => askText(doc, options);
  const audioPage = () => ({ state, doc, collapsedFolders: page.collapsedFolders });

  const trackView = ({ Plugin }: EditorNodes) =>
    new Plugin({
      view(editorView) {
        view = editorView;
        return {
          destroy() {
            if (view === editorView) view = null;
          },
        };
      },
    });

  registerVisualPlugin({
    name: 'visual-image-drag',
    async install(editor, context) {
      const kit = await loadEditorNodes();
      const { $prose, imageNodePlugin, runImageMenu } = kit;
      editor.use(
        $prose(() =>
          imageNodePlugin({
            editableNote: () => (access.shows(context.notePath) && access.editable() ? context.notePath : null),
            notePath: () => context.notePath,
            onContextMenu: (editorView, _event, image) =>
              void runImageMenu(editorView, image, {
                api,
                locale: state.frame.locale,
                askText: ask,
                alert: (message) => win.alert(message),
                shows: (note) => access.shows(note),
                focusEditor: () => access.focusEditor(),
              }),
            onPointerDown: (editorView, event, image) => beginImageDrag(kit, editorView, event, image),
          }),
        ),
      );
    },
    moved({ editor }) {
      if (nodes) nodes.rebaseImages(editor.ctx.get(nodes.editorViewCtx));
    },
  });

  // The note's path is read where it is used: the editor follows its note when that is renamed.
  registerVisualPlugin({
    name: 'visual-image-paste',
    async install(editor, context) {
      const kit = await loadEditorNodes();
      editor.config((ctx) => {
        // Ahead of the library's own paste handling, which would keep the webview's blob: address.
        ctx.update(kit.editorViewOptionsCtx, (previous) => ({
          ...previous,
          handlePaste: (editorView, event, slice) => takePastedImages(kit, editorView, context.notePath, slice) || (previous.handlePaste?.(editorView, event, slice) ?? false),
        }));
        // Image files on the clipboard reach the library's upload plug-in, whose own uploader
        // would also link them by a blob: address.
        ctx.update(kit.uploadConfig.key, (previous) => ({
          ...previous,
          uploader: async (files, schema) => {
            const note = context.notePath;
            const image = schema.nodes['image'];
            const saved = image ? await savePasted(kit, note, Array.from(files, (file) => ({ data: file, name: file.name }))) : null;
            return saved && image ? saved.map((done) => image.create({ src: noteImageUrl(note, done.markdownPath), alt: done.alt })) : [];
          },
        }));
      });
    },
  });

  /** Saves pasted images beside the note; null when cancelled or failed (the alert was shown). */
  async function savePasted(kit: EditorNodes, note: string, images: PastedImage[]): Promise<SavedImage[] | null> {
    try {
      if (activeNote() !== note || !access.shows(note) || !access.editable()) return null;
      return await kit.savePastedImages(note, images, { askText: ask, saveImage: (n, name, folder, data) => api.saveImageToNoteFolder(n, name, folder, data) });
    } catch (error) {
      console.error('Failed to paste image', error);
      win.alert(failureMessage(error, 'Could not paste the image.'));
      return null;
    }
  }

  /**
   * The picture at a blob: address as a PNG file, or null when it cannot be read. The webview
   * loads such an address as an image but will not fetch it from the app's own scheme, so the
   * picture is drawn and encoded again (a pasted picture reaches the webview as pixels anyway).
   */
  function pixelsOf(source: string): Promise<Blob | null> {
    return new Promise((resolve) => {
      const image = new (win as Window & typeof globalThis).Image();
      image.onload = () => {
        const canvas = doc.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext('2d');
        if (!context || canvas.width === 0 || canvas.height === 0) return resolve(null);
        context.drawImage(image, 0, 0);
        canvas.toBlob((png) => resolve(png), 'image/png');
      };
      image.onerror = () => resolve(null);
      image.src = source;
    });
  }

  /**
   * Takes over a paste whose images have blob: addresses: they are saved beside the note, then
   * the pasted content goes in with the images showing the saved files. False for other pastes.
   */
  function takePastedImages(kit: EditorNodes, editorView: EditorView, note: string, slice: Slice): boolean {
    const sources = kit.blobImageSources(slice);
    if (sources.length === 0) return false;
    const { selection } = editorView.state;
    void (async () => {
      const images: PastedImage[] = [];
      for (const source of sources) {
        const data = await pixelsOf(source);
        if (!data) {
          win.alert('Could not paste the image. The picture could not be read.');
          return;
        }
        images.push({ data, name: '' });
      }
      const saved = await savePasted(kit, note, images);
      if (!saved || view !== editorView || activeNote() !== note || !access.shows(note)) return;
      const content = kit.withSavedImages(slice, new Map(sources.map((source, i) => [source, saved[i]!])), (path) => noteImageUrl(note, path));
      const tr = editorView.state.tr;
      // The folder dialog kept the document as it was, unless a change from outside came in
      // meanwhile: then the paste goes where the caret is now.
      if (editorView.state.doc === selection.$anchor.doc) tr.setSelection(selection);
      editorView.dispatch(tr.replaceSelection(content).scrollIntoView().setMeta('paste', true).setMeta('uiEvent', 'paste'));
      access.focusEditor();
    })();
    return true;
  }

  registerVisualPlugin({
    name: 'visual-attachment-card',
    async install(editor, context) {
      const kit = await loadEditorNodes();
      const { $prose, cardPlugin, redrawCards } = kit;
      editor.use($prose(() => trackView(kit)));
      editor.use(
        $prose(() =>
          cardPlugin(
            {
              playing: (target) => {
                const audio = currentAudio();
                return !!audio && !audio.paused && audio.dataset['noteFile'] === context.notePath && audio.dataset['attachmentTarget'] === target;
              },
              cover: (target) => covers.get(coverKey(context.notePath, target)),
              want: (target) => {
                const note = context.notePath;
                void attachmentDetails(api, note, target).then((info) => {
                  if (covers.has(coverKey(note, target))) return;
                  covers.set(coverKey(note, target), info?.coverArtDataUrl ?? null);
                  if (view && activeNote() === note) redrawCards(view);
                });
              },
            },
            { askRemove: (editorView, card) => void removeCard(editorView, context.notePath, card) },
          ),
        ),
      );
    },
    mounted(instance) {
      completeFallbackCards({ ...audioPage(), api }, instance.host.closest('.block-preview') ?? instance.host, instance.notePath);
    },
  });

  installCardHoverGuard(doc);
  installAttachmentMenu(doc, {
    view: () => view,
    editableNote: () => {
      const note = activeNote();
      return note && access.shows(note) && access.editable() ? note : null;
    },
    shows: (note) => activeNote() === note && access.shows(note),
    api,
    locale: () => state.frame.locale,
    reveal: (note, target) => reveal(note, target),
    remove: (editorView, note, link) => removeCard(editorView, note, link),
    alert: (message) => win.alert(message),
  });

  async function removeCard(editorView: EditorView, note: string, card: CardRange): Promise<void> {
    const { canDeleteCardFile, cardRemovalRange, collectCards } = await loadEditorNodes();
    const canDelete = canDeleteCardFile(card.target);
    const previous = doc.activeElement as HTMLElement | null;
    const choice = await chooseRemoval(card.name, canDelete);
    previous?.focus?.();
    if (choice === 'cancel') return;
    try {
      if (choice === 'delete') await api.deleteAttachmentFile(note, card.target);
      const fresh = collectCards(editorView.state.doc).find((c) => c.from === card.from && c.target === card.target) ?? card;
      const range = cardRemovalRange(editorView.state, fresh);
      editorView.dispatch(editorView.state.tr.delete(range.from, range.to));
      access.focusEditor();
    } catch (error) {
      console.error('Failed to remove visual editor attachment', error);
      win.alert(errorMessage(error, 'Could not update attachment.'));
    }
  }

  /** The remove dialog: "Cancel", "Keep file" and, when allowed, "Delete file". */
  function chooseRemoval(label: string, canDelete: boolean): Promise<'cancel' | 'keep' | 'delete'> {
    if (!canDelete) {
      return confirmAction(doc, { title: 'Remove attachment?', message: removeMessage(label, false), confirmLabel: 'Keep file', danger: false }).then(
        (ok) => (ok ? 'keep' : 'cancel'),
      );
    }
    return new Promise((resolve) => {
      let deleting = false;
      const dialog = confirmAction(doc, { title: 'Remove attachment?', message: removeMessage(label, true), confirmLabel: 'Keep file', danger: false });
      // The third choice sits beside the other two and closes the dialog as a confirmation.
      const actions = doc.querySelector('.input-dialog .dialog-actions');
      const remove = doc.createElement('button');
      remove.type = 'button';
      remove.className = 'button button-danger dialog-delete-file';
      remove.textContent = 'Delete file';
      remove.addEventListener('click', () => {
        deleting = true;
        (actions?.querySelector('.dialog-confirm') as HTMLButtonElement | null)?.click();
      });
      actions?.append(remove);
      void dialog.then((ok) => resolve(!ok ? 'cancel' : deleting ? 'delete' : 'keep'));
    });
  }

  // Image drags: pressed → dragging (after 4 px) → dropped, or out of the window.
  let drag: { kit: EditorNodes; view: EditorView; image: ImageContext; x: number; y: number; pointer: number; moving: boolean; out: boolean } | null = null;
  const removeIndicator = () => removeDropIndicator(doc);

  function showIndicator(editorView: EditorView, x: number, y: number): DropTarget | null {
    const target = dropTargetFromPoint(editorView, x, y, 'move');
    showDropIndicator(editorView.dom.closest<HTMLElement>('.block-preview'), target);
    return target;
  }

  function endDrag(): void {
    if (drag) drag.view.dom.releasePointerCapture?.(drag.pointer);
    drag = null;
    removeIndicator();
  }

  function dragOut(): void {
    if (!drag || drag.out || !page.isDesktop()) return;
    const { image } = drag;
    drag.out = true;
    removeIndicator();
    drag.view.dom.releasePointerCapture?.(drag.pointer);
    if (!image.canDeleteFile) return;
    api.startExternalImageDrag(image.filePath, image.source).catch((error: unknown) => {
      console.error('Failed to start native image drag', error);
      page.showToast('Could not drag the image outside the app.');
    });
  }

  function beginImageDrag(kit: EditorNodes, editorView: EditorView, event: PointerEvent, image: ImageContext): void {
    event.preventDefault();
    event.stopPropagation();
    drag = { kit, view: editorView, image, x: event.clientX, y: event.clientY, pointer: event.pointerId, moving: false, out: false };
    editorView.dom.setPointerCapture?.(event.pointerId);
  }

  win.addEventListener('pointermove', (event) => {
    if (!drag) return;
    if ((event.buttons & 1) === 0) return endDrag();
    if (!drag.moving && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < 4) return;
    drag.moving = true;
    if (drag.out) return;
    const edge = 16;
    const pushingOut =
      (event.clientX <= edge && event.movementX < 0) ||
      (event.clientX >= win.innerWidth - edge && event.movementX > 0) ||
      (event.clientY <= edge && event.movementY < 0) ||
      (event.clientY >= win.innerHeight - edge && event.movementY > 0);
    const pane = drag.view.dom.closest('.block-preview');
    if (pushingOut || !pane?.contains(doc.elementFromPoint(event.clientX, event.clientY))) dragOut();
    else showIndicator(drag.view, event.clientX, event.clientY);
  });
  win.addEventListener('pointerout', (event) => {
    if (drag?.moving && !event.relatedTarget) dragOut();
  });
  win.addEventListener('pointerup', (event) => {
    if (drag?.moving && !drag.out) {
      const target = showIndicator(drag.view, event.clientX, event.clientY);
      const tr = target && access.shows(drag.image.filePath) ? moveImageRange(drag.view.state, drag.kit.imageRange(drag.view.state, drag.image.position), target) : null;
      if (tr) {
        drag.view.dispatch(tr);
        access.focusEditor();
      }
    }
    endDrag();
  });
  win.addEventListener('pointercancel', endDrag);

  let dropDoc: EditorView['state']['doc'] | null = null;
  installFileDrags(win, () => page.mount.querySelector<HTMLElement>('.lane-editor'), {
    view: () => (view && activeNote() && access.shows(activeNote()!) ? view : null),
    isDesktop: () => page.isDesktop(),
    insert: (items, target) => {
      dropDoc = view?.state.doc ?? null;
      void insertFiles(items, target);
    },
  });

  /** Copies the files and inserts their Markdown into the open note. */
  async function insertFiles(items: InsertItem[], at: DropTarget | null): Promise<void> {
    const note = activeNote();
    if (!note || items.length === 0) return;
    try {
      const markdown = await copyForInsert(note, items, {
        askText: ask,
        copyImage: (n, p, f) => api.copyImageToNoteFolder(n, p, f),
        copyAttachment: (n, p, f) => api.copyAttachmentToNoteFolder(n, p, f),
      });
      if (markdown === null || activeNote() !== note) return;
      let inserted = false;
      if (access.shows(note)) {
        try {
          // The document may have changed while the dialogs were open: then nothing is replaced.
          const target = at && view && view.state.doc !== dropDoc ? { ...at, to: at.from } : at;
          inserted = access.insertMarkdown(markdown, target);
        } catch (error) {
          console.error('Failed to insert dropped file at visual editor position', error);
        }
      }
      if (!inserted) {
        const raw = page.mount.querySelector<HTMLTextAreaElement>('#markdown-source');
        const caret = raw && state.note.viewMode !== 'rendered' ? raw.selectionStart : null;
        const result = insertIntoText(state.note.text, markdown, caret);
        access.commitText(result.text);
      }
      access.focusEditor();
      win.setTimeout(() => completeCards(), 0);
    } catch (error) {
      console.error(error);
      win.alert(failureMessage(error, 'Could not insert file.'));
    }
  }

  function completeCards(): void {
    const pane = page.mount.querySelector<HTMLElement>('.lane-editor .block-preview');
    if (pane) completeFallbackCards({ ...audioPage(), api }, pane, activeNote());
  }

  function reveal(note: string, target: string): Promise<void> {
    return api
      .showAttachmentInFolder(note, target)
      .then(() => undefined)
      .catch((error: unknown) => win.alert(errorMessage(error, 'Could not show attachment in Finder.')));
  }

  // A view is only tracked by the card plug-in, which is installed once the editor nodes loaded.
  function redrawViewCards(): void {
    if (view && nodes) nodes.redrawCards(view);
  }

  /** Clicks in the editor pane (capture phase): card controls, card bodies. */
  function handlePaneClick(event: MouseEvent): void {
    const target = event.target as Element | null;
    const note = activeNote();
    if (!target || !note) return;
    if (target.closest('.visual-audio-decoration-controls, .visual-attachment-card-content, a.visual-attachment-card')) hideLinkPopups(doc);
    const control = target.closest<HTMLElement>('.visual-audio-decoration-controls');
    if (control) {
      event.preventDefault();
      event.stopPropagation();
      const source = control.dataset['attachmentSource'] ?? '';
      const player = editorPlayer(audioPage(), note, source, redrawViewCards);
      if (target.closest('.visual-audio-decoration-stop')) stopAudio(audioPage(), player);
      else if (player.paused || player.ended) void startAudio(audioPage(), player).then(redrawViewCards);
      else player.pause();
      redrawViewCards();
      return;
    }
    const card = target.closest<HTMLElement>('.visual-attachment-card-content');
    if (card) {
      event.preventDefault();
      event.stopPropagation();
      void reveal(note, card.dataset['attachmentSource'] ?? '');
      return;
    }
    if (handleFallbackCardClick({ ...audioPage(), api, activeNote, reveal }, event)) return;
    const link = target.closest<HTMLAnchorElement>('a[href]');
    const href = link?.getAttribute('href') ?? '';
    if (!link || !opensNote(href)) return;
    event.preventDefault();
    event.stopPropagation();
    hideLinkPopups(doc);
    void openLinkedNote(
      {
        api,
        trees: () => state.library.trees,
        collapsedFolders: page.collapsedFolders,
        saveAppState: () => page.scheduleAppStateSave(),
        openNoteInFolder: (path) => page.features.navigation.openNoteInFolder(page, path),
        alert: (message) => win.alert(message),
      },
      note,
      href,
    );
  }

  return {
    /** Paths dropped from outside onto the editor at a page point. */
    insertDropped(paths: readonly string[], point: { x: number; y: number }): void {
      removeIndicator();
      const note = activeNote();
      if (!note || !access.shows(note) || !view) return;
      const target = dropTargetFromPoint(view, point.x, point.y, 'files');
      if (!target) return;
      dropDoc = view.state.doc;
      void insertFiles(paths.map((path) => insertItemOf(path)), target);
    },
    /** The slash menu's Image and File items. */
    async pickFiles(kind: 'image' | 'file'): Promise<void> {
      try {
        const chosen = await api.selectAttachmentFile(kind);
        await insertFiles(chosen.map((file) => ({ path: file.path, name: file.name, isImage: kind === 'image' })), null);
      } catch (error) {
        win.alert(failureMessage(error, 'Could not insert file.'));
      }
    },
    completeCards,
    handlePaneClick,
    /** Stops the editor players of links that left the open note. */
    pruneAudio(note: string): void {
      if (!view || !nodes) return;
      const targets = new Set(nodes.collectCards(view.state.doc).map((card) => card.target));
      pruneEditorPlayers(audioPage(), note, targets);
    },
  };
}

export type EditorAssets = ReturnType<typeof installEditorAssets>;
