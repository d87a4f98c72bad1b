import { escapeHtml } from '../ui/text';
import { isLocale, LOCALE_CODES, LOCALE_FLAG_SVG, LOCALES, type LocaleCode } from '../app';

/**
 * The language picker of Settings and of the release-notes splash: a trigger showing the current
 * language and a list of the five languages that opens under it.
 */

export type LocalePickerUse = 'app' | 'release-notes';

function flagAndLabel(code: LocaleCode): string {
  return `<span class="locale-picker-flag">${LOCALE_FLAG_SVG[code]}</span><span class="locale-picker-label">${escapeHtml(
    LOCALES[code].label,
  )}</span>`;
}

/** The picker's markup; `name` is the trigger's accessible name. */
export function localePickerMarkup(use: LocalePickerUse, current: LocaleCode, name: string): string {
  const extra = use === 'release-notes' ? ' release-notes-language-select' : '';
  const options = LOCALE_CODES.map(
    (code) =>
      `<button type="button" role="option" aria-selected="${code === current}" data-locale-option="${escapeHtml(
        code,
      )}" lang="${escapeHtml(code)}">${flagAndLabel(code)}</button>`,
  ).join('');
  return `<div class="locale-picker${extra}" data-locale-picker="${use}">
<button type="button" class="locale-picker-trigger" aria-haspopup="listbox" aria-expanded="false" aria-label="${escapeHtml(
    name,
  )}">${flagAndLabel(current)}</button>
<div class="locale-picker-options" role="listbox" hidden>${options}</div>
</div>`;
}

/** The option to focus when the list opens: the selected one, else the first. */
export function initialOption(options: readonly HTMLElement[]): HTMLElement | undefined {
  return options.find((option) => option.getAttribute('aria-selected') === 'true') ?? options[0];
}

/** The option `step` places after `current`, wrapping around at both ends. */
export function neighbourOption<T>(options: readonly T[], current: T, step: 1 | -1): T | undefined {
  if (options.length === 0) return undefined;
  const index = options.indexOf(current);
  if (index < 0) return options[0];
  return options[(index + step + options.length) % options.length];
}

/**
 * Binds one drawn picker. `choose` receives a chosen language (one of the five codes); deciding
 * whether it differs from the current one is the caller's.
 */
export function bindLocalePicker(win: Window, container: HTMLElement, choose: (locale: LocaleCode) => void): void {
  const trigger = container.querySelector<HTMLElement>('.locale-picker-trigger');
  const list = container.querySelector<HTMLElement>('.locale-picker-options');
  if (!trigger || !list) return;
  const options = [...list.querySelectorAll<HTMLElement>('[data-locale-option]')];
  const setOpen = (open: boolean) => {
    list.hidden = !open;
    trigger.setAttribute('aria-expanded', String(open));
  };
  const openAndFocus = () => {
    setOpen(true);
    initialOption(options)?.focus();
  };

  trigger.addEventListener('click', () => setOpen(list.hidden !== false));
  trigger.addEventListener('keydown', (event) => {
    if (!['ArrowDown', 'ArrowUp', ' ', 'Enter'].includes(event.key)) return;
    event.preventDefault();
    openAndFocus();
  });
  for (const option of options) {
    option.addEventListener('click', () => {
      const code = option.dataset.localeOption;
      if (!isLocale(code)) return;
      setOpen(false);
      choose(code);
    });
    option.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        // The list closes; the dialog around it stays.
        event.stopPropagation();
        setOpen(false);
        trigger.focus();
      } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        neighbourOption(options, option, event.key === 'ArrowDown' ? 1 : -1)?.focus();
      }
    });
  }
  container.addEventListener('focusout', () => {
    win.setTimeout(() => {
      if (!container.contains(win.document.activeElement)) setOpen(false);
    }, 0);
  });
}
