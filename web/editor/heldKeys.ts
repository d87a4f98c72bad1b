/**
 * Keys typed while a new note is made: between the old editor losing the focus and the new one
 * taking it, they would go to the page and be lost. They are held from the start and typed into
 * the new editor in order, or, where it cannot take them, where the user put the focus meanwhile.
 */

/** A key that types: a character, Enter or Backspace, with Shift as it was pressed. */
export interface HeldKey {
  key: string;
  shiftKey: boolean;
}

/** The typing key of `event`, or null for a shortcut, a lone modifier, a move or a key of an input method. */
export function typingKey(event: KeyboardEvent): HeldKey | null {
  if (event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return null;
  const { key } = event;
  if (key === 'Enter' || key === 'Backspace') return { key, shiftKey: event.shiftKey };
  // A control character (a line feed key) types nothing in an editor.
  if ([...key].length !== 1 || /[\u0000-\u001f\u007f]/.test(key)) return null;
  return { key, shiftKey: event.shiftKey };
}

export interface KeyHold {
  /** The keys held so far, in the order they were pressed. */
  readonly keys: readonly HeldKey[];
  /** The hold has ended: by `end`, or by a click elsewhere, which drops the keys held until then. */
  readonly ended: boolean;
  /** Stops holding: keys pressed from now on go where the focus is. Answers the keys held. */
  end(): HeldKey[];
}

/**
 * Holds every typing key pressed in `win` from now on until `end`: it reaches no element of the
 * page (a list's type-ahead, a button, the body), and nothing types it. A press of the pointer on
 * an element that `keepsHold` does not accept (anywhere but the place the new editor shows) ends
 * the hold at once: the user went elsewhere, the keys pressed from then on go where the press put
 * the focus, and the keys held until then, meant for the editor that did not come in time, are
 * dropped rather than typed where the user never meant them.
 */
export function holdKeys(win: Window, keepsHold: (target: Element) => boolean = () => true): KeyHold {
  const keys: HeldKey[] = [];
  const hold = (event: KeyboardEvent) => {
    const key = typingKey(event);
    if (!key) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    keys.push(key);
  };
  const press = (event: Event) => {
    const target = event.target as Element | null;
    if (target && typeof target.closest === 'function' && keepsHold(target)) return;
    stop();
    keys.length = 0;
  };
  let ended = false;
  const stop = () => {
    if (ended) return;
    ended = true;
    win.removeEventListener('keydown', hold, true);
    win.removeEventListener('pointerdown', press, true);
  };
  win.addEventListener('keydown', hold, true);
  win.addEventListener('pointerdown', press, true);
  return {
    keys,
    get ended() {
      return ended;
    },
    end() {
      stop();
      return keys.splice(0);
    },
  };
}

/** Single-line fields that take typed text (not a checkbox, a date or a colour). */
const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', 'password']);

/** `element` as a field the user may type text into now, or null (another element, read-only, disabled). */
export function textField(element: Element | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (!element) return null;
  const field = element as HTMLInputElement | HTMLTextAreaElement;
  const takesText = element.tagName === 'TEXTAREA' || (element.tagName === 'INPUT' && TEXT_INPUT_TYPES.has((field as HTMLInputElement).type));
  return takesText && !field.readOnly && !field.disabled ? field : null;
}

/**
 * Types `keys` where the focus is, as the keys themselves would have: into a text field, or into
 * an editable element that `typeInEditor` takes them for (it answers false when it cannot).
 * Anything else that has the focus (a button, a list, the page) types nothing, and the keys are
 * dropped: typed anywhere else they would change what the user never meant to.
 */
export function typeWhereFocused(doc: Document, keys: readonly HeldKey[], typeInEditor: (keys: readonly HeldKey[]) => boolean): void {
  const active = doc.activeElement as HTMLElement | null;
  if (keys.length === 0 || !active || active === doc.body) return;
  const field = textField(active);
  if (field) typeIntoField(field, keys);
  else if (active.isContentEditable) typeInEditor(keys);
}

/**
 * Types `keys` into the focused text field as its own keys would: characters and Enter as text,
 * Backspace as a deletion, each an editing step the field can undo. A one-line field has no line
 * to break: Enter reaches its handlers as a key (a search's, say), as the user's own Enter does.
 */
export function typeIntoField(field: HTMLTextAreaElement | HTMLInputElement, keys: readonly HeldKey[]): void {
  const doc = field.ownerDocument;
  for (const { key, shiftKey } of keys) {
    if (key === 'Enter' && field.tagName === 'INPUT') {
      field.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
    } else if (key === 'Backspace') doc.execCommand('delete');
    else doc.execCommand('insertText', false, key === 'Enter' ? '\n' : key);
  }
}
