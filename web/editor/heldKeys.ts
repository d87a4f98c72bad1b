/**
 * Keys typed while the page switches to another editor (a new note being made, a view switch):
 * between the old editor losing the focus and the new one taking it, they would go to the page
 * and be lost. They are held from the start of the switch and typed into the new editor in order.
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
  /** Stops holding: keys pressed from now on go where the focus is. Answers the keys held. */
  end(): HeldKey[];
}

/**
 * Holds every typing key pressed in `win` from now on until `end`: it reaches no element of the
 * page (a list's type-ahead, a button, the body), and nothing types it.
 */
export function holdKeys(win: Window): KeyHold {
  const keys: HeldKey[] = [];
  const hold = (event: KeyboardEvent) => {
    const key = typingKey(event);
    if (!key) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    keys.push(key);
  };
  win.addEventListener('keydown', hold, true);
  let ended = false;
  return {
    keys,
    end() {
      if (!ended) win.removeEventListener('keydown', hold, true);
      ended = true;
      return keys.splice(0);
    },
  };
}

/**
 * Types `keys` into the focused text field as its own keys would: characters and Enter as text,
 * Backspace as a deletion, each an editing step the field can undo.
 */
export function typeIntoField(field: HTMLTextAreaElement, keys: readonly HeldKey[]): void {
  const doc = field.ownerDocument;
  for (const { key } of keys) {
    if (key === 'Backspace') doc.execCommand('delete');
    else doc.execCommand('insertText', false, key === 'Enter' ? '\n' : key);
  }
}
