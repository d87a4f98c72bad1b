import type { ImportMode } from '../app';

/**
 * The modal that asks how dropped Markdown files come into a folder: "Copy" (focused) keeps the
 * originals, "Move" removes them; Cancel, Escape or a click on the backdrop answer null.
 */
export function askImportMode(doc: Document, count: number): Promise<ImportMode | null> {
  const previous = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
  const backdrop = doc.createElement('div');
  backdrop.className = 'input-dialog-backdrop';
  const dialog = doc.createElement('div');
  dialog.className = 'input-dialog import-dialog';
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-label', 'Import Markdown files');
  const title = doc.createElement('h2');
  title.textContent = `Import ${count} Markdown ${count === 1 ? 'file' : 'files'}?`;
  const message = doc.createElement('p');
  message.textContent = 'Copy keeps the original files. Move places them in this folder and removes the originals.';
  const actions = doc.createElement('div');
  actions.className = 'dialog-actions';
  const button = (className: string, text: string) => {
    const element = doc.createElement('button');
    element.type = 'button';
    element.className = className;
    element.textContent = text;
    actions.append(element);
    return element;
  };
  const cancel = button('button dialog-cancel', 'Cancel');
  const copy = button('button button-primary dialog-confirm import-copy', 'Copy');
  const move = button('button button-danger import-move', 'Move');
  dialog.append(title, message, actions);
  backdrop.append(dialog);
  doc.body.append(backdrop);
  return new Promise((resolve) => {
    let done = false;
    const close = (answer: ImportMode | null) => {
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
      close(null);
    };
    doc.addEventListener('keydown', onKey, true);
    backdrop.addEventListener('mousedown', (event) => {
      if (event.target === backdrop) close(null);
    });
    cancel.addEventListener('click', () => close(null));
    copy.addEventListener('click', () => close('copy'));
    move.addEventListener('click', () => close('move'));
    copy.focus();
  });
}
