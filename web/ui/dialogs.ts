/**
 * The small modal dialogs of the page: a one-line text input, a confirmation and a choice. Each is
 * drawn into the document body (outside the page's render target, so a render does not wipe it),
 * answers through a promise, and gives the focus back to the element that had it.
 *
 * ```
 * open ─▶ focus input (all selected) / cancel button
 *   ├─ Enter or confirm ─▶ close ─▶ trimmed text / true
 *   └─ Cancel, Escape, backdrop ─▶ close ─▶ null / false
 * ```
 */

export interface TextInputOptions {
  /** The input's id, by which the caller's dialog can be told apart. */
  id?: string;
  label: string;
  confirmLabel: string;
  value?: string;
  /** Danger style for the confirm button; else primary. */
  danger?: boolean;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  /** Danger style for the confirm button; else primary. */
  danger: boolean;
}

export interface Choice<T> {
  label: string;
  className: string;
  value: T;
}

export interface ChoiceOptions<T> {
  title: string;
  message: string;
  /** The dialog's accessible name. */
  label: string;
  /** Extra class of the dialog, by which it can be told apart. */
  className?: string;
  /** The buttons after "Cancel", in order. */
  choices: Array<Choice<T>>;
  /** The index in `choices` of the button that has the focus. */
  focus: number;
}

/**
 * Draws the dialog and answers once it closes: `onSubmit`'s answer on submit, the value of a
 * button in `answers` on its click, `declined` on Cancel, Escape or a click on the backdrop.
 */
function openDialog<T>(
  doc: Document,
  build: (form: HTMLFormElement) => HTMLElement,
  onSubmit: (form: HTMLFormElement) => T,
  declined: T,
  answers: ReadonlyMap<HTMLElement, T> = new Map(),
): Promise<T> {
  const previous = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
  const backdrop = doc.createElement('div');
  backdrop.className = 'input-dialog-backdrop';
  const form = doc.createElement('form');
  form.className = 'input-dialog';
  form.setAttribute('role', 'dialog');
  form.setAttribute('aria-modal', 'true');
  backdrop.append(form);
  const focusTarget = build(form);
  doc.body.append(backdrop);
  return new Promise<T>((resolve) => {
    let done = false;
    const close = (answer: T) => {
      if (done) return;
      done = true;
      doc.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      previous?.focus();
      resolve(answer);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      close(declined);
    };
    doc.addEventListener('keydown', onKey, true);
    backdrop.addEventListener('mousedown', (event) => {
      if (event.target === backdrop) close(declined);
    });
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      close(onSubmit(form));
    });
    form.querySelector('.dialog-cancel')?.addEventListener('click', () => close(declined));
    for (const [element, answer] of answers) element.addEventListener('click', () => close(answer));
    focusTarget.focus();
    if (focusTarget instanceof HTMLInputElement) focusTarget.select();
  });
}

function button(doc: Document, className: string, type: 'button' | 'submit', text: string): HTMLButtonElement {
  const element = doc.createElement('button');
  element.type = type;
  element.className = className;
  element.textContent = text;
  return element;
}

/** Asks for one line of text; the trimmed text, or null when cancelled. */
export function askText(doc: Document, options: TextInputOptions): Promise<string | null> {
  let input!: HTMLInputElement;
  return openDialog<string | null>(
    doc,
    (form) => {
      const label = doc.createElement('label');
      label.textContent = options.label;
      input = doc.createElement('input');
      input.type = 'text';
      input.className = 'dialog-input';
      if (options.id) input.id = options.id;
      input.value = options.value ?? '';
      input.spellcheck = false;
      input.autocomplete = 'off';
      input.setAttribute('aria-label', options.label);
      label.append(input);
      const actions = doc.createElement('div');
      actions.className = 'dialog-actions';
      actions.append(button(doc, 'button dialog-cancel', 'button', 'Cancel'), button(doc, `button ${options.danger ? 'button-danger' : 'button-primary'} dialog-confirm`, 'submit', options.confirmLabel));
      form.append(label, actions);
      return input;
    },
    () => input.value.trim(),
    null,
  );
}

/** Asks to confirm; true when confirmed. The cancel button has the focus. */
export function confirmAction(doc: Document, options: ConfirmOptions): Promise<boolean> {
  return openDialog<boolean>(
    doc,
    (form) => {
      const title = doc.createElement('h2');
      title.textContent = options.title;
      const message = doc.createElement('p');
      message.textContent = options.message;
      const actions = doc.createElement('div');
      actions.className = 'dialog-actions';
      const cancel = button(doc, 'button dialog-cancel', 'button', options.cancelLabel ?? 'Cancel');
      actions.append(cancel, button(doc, `button ${options.danger ? 'button-danger' : 'button-primary'} dialog-confirm`, 'submit', options.confirmLabel));
      form.append(title, message, actions);
      return cancel;
    },
    () => true,
    false,
  );
}

/** Asks to pick one of `choices`; its value, or null when cancelled. */
export function askChoice<T>(doc: Document, options: ChoiceOptions<T>): Promise<T | null> {
  const answers = new Map<HTMLElement, T | null>();
  return openDialog<T | null>(
    doc,
    (form) => {
      if (options.className) form.classList.add(options.className);
      form.setAttribute('aria-label', options.label);
      const title = doc.createElement('h2');
      title.textContent = options.title;
      const message = doc.createElement('p');
      message.textContent = options.message;
      const actions = doc.createElement('div');
      actions.className = 'dialog-actions';
      const buttons = options.choices.map((choice) => {
        const element = button(doc, choice.className, 'button', choice.label);
        answers.set(element, choice.value);
        return element;
      });
      actions.append(button(doc, 'button dialog-cancel', 'button', 'Cancel'), ...buttons);
      form.append(title, message, actions);
      return buttons[options.focus];
    },
    () => null,
    null,
    answers,
  );
}
