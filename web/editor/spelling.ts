import type { NotesApi } from '../app/api/types';

/**
 * The shell's spelling dictionaries take about 15 MB and stay loaded once they are, so the page
 * asks for them only when it has a field that checks spelling in use: shown in the editor lane,
 * or given the focus anywhere. It asks once per page.
 */

const asked = new WeakSet<NotesApi>();

/** Asks the shell, once, to turn its spelling check on (nothing where the shell has none). */
export function askForSpelling(api: NotesApi): void {
  if (asked.has(api) || !api.enableSpellChecking) return;
  asked.add(api);
  api.enableSpellChecking().catch((error: unknown) => console.error('Spelling check could not be turned on', error));
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url']);

/** Whether `target` is a field the user types into and whose spelling is checked (the attribute is inherited). */
export function checksSpelling(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || typeof element.closest !== 'function') return false;
  const tag = element.tagName;
  const typed =
    tag === 'TEXTAREA' ||
    (tag === 'INPUT' && TEXT_INPUT_TYPES.has((element.getAttribute('type') ?? 'text').toLowerCase())) ||
    element.isContentEditable === true;
  return typed && element.closest('[spellcheck]')?.getAttribute('spellcheck') !== 'false';
}

/** Asks for the spelling check the first time a field that checks spelling gets the focus. */
export function askForSpellingOnFocus(doc: Document, api: NotesApi): void {
  const listener = (event: FocusEvent) => {
    if (!checksSpelling(event.target)) return;
    doc.removeEventListener('focusin', listener, true);
    askForSpelling(api);
  };
  doc.addEventListener('focusin', listener, true);
}
