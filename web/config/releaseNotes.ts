import { escapeHtml } from '../ui/text';
import { focusTarget, intlLocaleOf, showOverlay, type FocusTarget, type LocaleCode, type Page, type PageState, type ViewContext } from '../app';
import { DOWNLOAD_PAGE_PATH, websitePage } from './addresses';
import { bindLocalePicker, localePickerMarkup } from './localePicker';

/**
 * The release-notes splash: what is new in this version, shown once per version at start-up and
 * again on request from Settings.
 */

export interface ReleaseNoteEntry {
  text: string;
  /** A page of the maker's website, or any address. */
  url?: string;
  /** Marked "careful!". */
  experimental?: boolean;
}

/** Version key → Intl locale tag → entries. The last version key is the current version. */
export type ReleaseNotesTable = Record<string, Record<string, ReleaseNoteEntry[]>>;

const FALLBACK_INTL_LOCALE = 'en-US';

function entries(texts: Record<string, string[]>, extras: Omit<ReleaseNoteEntry, 'text'>[]) {
  return Object.fromEntries(
    Object.entries(texts).map(([tag, list]) => [tag, list.map((text, index) => ({ text, ...extras[index] }))]),
  );
}

/** Link and flag of each entry of 0.4, the same in every language. */
const EXTRAS_0_4: Omit<ReleaseNoteEntry, 'text'>[] = [
  { url: websitePage('/windows'), experimental: true },
  { url: websitePage('/icloud-sync'), experimental: true },
  {},
  {},
  {},
  {},
  { url: websitePage('/pikchr-diagrams') },
  { url: websitePage(DOWNLOAD_PAGE_PATH) },
];

export const RELEASE_NOTES: ReleaseNotesTable = {
  '0.4': entries(
    {
      'en-US': [
        'Windows version',
        'iCloud sync',
        'App in new language: 🇨🇳 Mandarin / Chinese (Simplified)',
        'App in new language: 🇭🇰 Mandarin / Chinese (Traditional)',
        'App in new language: 🇯🇵 Japanese',
        'App in new language: 🇩🇪 German',
        'Pikchr diagrams can now be used',
        'lots of bugfixes, see full list on changelog page:',
      ],
      'de-DE': [
        'Windows-Version',
        'iCloud-Synchronisierung',
        'App in neuer Sprache: 🇨🇳 Mandarin / Chinesisch (Vereinfacht)',
        'App in neuer Sprache: 🇭🇰 Mandarin / Chinesisch (Traditionell)',
        'App in neuer Sprache: 🇯🇵 Japanisch',
        'App in neuer Sprache: 🇩🇪 Deutsch',
        'Pikchr-Diagramme können jetzt verwendet werden',
        'Viele Fehlerbehebungen – die vollständige Liste gibts auf der Changelog-Seite:',
      ],
      'zh-CN': [
        'Windows 版本',
        'iCloud 同步',
        '新增语言：🇨🇳 普通话 / 简体中文',
        '新增语言：🇭🇰 普通话 / 繁体中文',
        '新增语言：🇯🇵 日语',
        '新增语言：🇩🇪 德语',
        '现在可以使用 Pikchr 图表',
        '修复了许多问题，完整列表请参阅更新日志页面：',
      ],
      'zh-HK': [
        'Windows 版本',
        'iCloud 同步',
        '新增語言：🇨🇳 普通話 / 簡體中文',
        '新增語言：🇭🇰 普通話 / 繁體中文',
        '新增語言：🇯🇵 日語',
        '新增語言：🇩🇪 德語',
        '現在可以使用 Pikchr 圖表',
        '修正了許多問題，完整列表請參閱更新日誌頁面：',
      ],
      'ja-JP': [
        'Windows 版',
        'iCloud 同期',
        '新しい言語に対応：🇨🇳 中国語（簡体字）',
        '新しい言語に対応：🇭🇰 中国語（繁体字）',
        '新しい言語に対応：🇯🇵 日本語',
        '新しい言語に対応：🇩🇪 ドイツ語',
        'Pikchr 図を使用できるようになりました',
        '多数の不具合を修正しました。完全な一覧は変更履歴ページをご覧ください：',
      ],
    },
    EXTRAS_0_4,
  ),
};

/** The current version of a table (its last key), or null for an empty table. */
export function currentVersion(table: ReleaseNotesTable = RELEASE_NOTES): string | null {
  const versions = Object.keys(table);
  return versions.length > 0 ? versions[versions.length - 1] : null;
}

/**
 * The current version's entries for a language: its Intl tag's list, else the en-US list; null
 * when there is no version or the list is missing or empty.
 */
export function releaseNotesFor(
  locale: LocaleCode,
  table: ReleaseNotesTable = RELEASE_NOTES,
): { version: string; items: ReleaseNoteEntry[] } | null {
  const version = currentVersion(table);
  if (version === null) return null;
  const byLocale = table[version];
  const items = byLocale[intlLocaleOf(locale)] ?? byLocale[FALLBACK_INTL_LOCALE];
  return items && items.length > 0 ? { version, items } : null;
}

/**
 * Whether the splash opens at start-up: never in a note window or a screenshot run, and only
 * while the current version was not dismissed.
 */
export function shouldOpenReleaseNotes(
  options: { reducedShell: boolean; dismissed: readonly string[] },
  table: ReleaseNotesTable = RELEASE_NOTES,
): boolean {
  const version = currentVersion(table);
  return !options.reducedShell && version !== null && !options.dismissed.includes(version);
}

/** The dismissed versions with `version` added once. */
export function withDismissed(dismissed: readonly string[], version: string): string[] {
  return dismissed.includes(version) ? [...dismissed] : [...dismissed, version];
}

/** True for an address of the plain or secure web scheme or of mailto; "[see more]" only for those. */
export function isOpenableUrl(address: string | undefined): address is string {
  if (!address) return false;
  try {
    return ['http:', 'https:', 'mailto:'].includes(new URL(address).protocol);
  } catch {
    return false;
  }
}

/** A pair of regional indicator letters: a flag, drawn by the emoji font alone. */
const FLAG = /[\u{1F1E6}-\u{1F1FF}]{2}/gu;

/**
 * `html` with each flag in a span of the emoji font. Looked for along the interface's list of fonts,
 * a flag has the engine open the CJK font first (about 1.8 MB of the web process's memory) only to
 * find it lacks the glyph.
 */
export function flagsMarked(html: string): string {
  return html.replace(FLAG, (flag) => `<span class="release-notes-flag">${flag}</span>`);
}

/** The splash, or "" when it is closed or has nothing to show. */
export function releaseNotesView({ state, tr }: ViewContext): string {
  if (!state.frame.releaseNotes.open) return '';
  const notes = releaseNotesFor(state.frame.releaseNotes.locale);
  if (!notes) return '';
  const rows = notes.items
    .map((item) => {
      const pill = item.experimental
        ? `<span class="release-notes-experimental-pill">${escapeHtml(tr('releaseNotes.experimental'))}</span> `
        : '';
      const link = isOpenableUrl(item.url)
        ? `<button type="button" data-release-notes-url="${escapeHtml(item.url)}">${escapeHtml(tr('releaseNotes.seeMore'))}</button>`
        : '';
      return `<tr><td class="release-notes-item">${pill}${flagsMarked(escapeHtml(item.text))}</td><td class="release-notes-link">${link}</td></tr>`;
    })
    .join('');
  return `<div class="release-notes-backdrop" role="presentation">
<section class="release-notes-splash" role="dialog" aria-modal="true" aria-labelledby="release-notes-title" aria-describedby="release-notes-description">
<button type="button" class="release-notes-close" aria-label="${escapeHtml(tr('releaseNotes.close'))}">×</button>
<div class="release-notes-scroll-content">
${localePickerMarkup('release-notes', state.frame.releaseNotes.locale, tr('releaseNotes.language'))}
<h2 id="release-notes-title">${escapeHtml(tr('releaseNotes.title', { version: notes.version }))}</h2>
<div class="release-notes-warning" role="note">${escapeHtml(tr('releaseNotes.warning'))} <strong>${escapeHtml(
    tr('releaseNotes.backup'),
  )}</strong></div>
<p id="release-notes-description">${escapeHtml(tr('releaseNotes.description'))}</p>
<table class="release-notes-list"><tbody>${rows}</tbody></table>
</div>
</section>
</div>`;
}

/** Opens the splash in the interface language (start-up decision or Settings). */
export function openReleaseNotes(state: PageState): void {
  state.frame.releaseNotes.locale = state.frame.locale;
  state.frame.releaseNotes.open = true;
}

/** The lane focus a render wanted while the splash held the focus; it gets it back on dismissal. */
const heldFocus = new WeakMap<Page, FocusTarget>();

/** Closes the splash and records the current version as dismissed, saved at once. */
export function dismissReleaseNotes(page: Page): void {
  const version = currentVersion();
  if (version === null) return;
  const { state } = page;
  state.frame.releaseNotes.open = false;
  const held = heldFocus.get(page);
  heldFocus.delete(page);
  state.frame.releaseNotes.dismissedVersions = withDismissed(state.frame.releaseNotes.dismissedVersions, version);
  page.saveAppStateNow().catch((error: unknown) => console.error('Failed to save app state', error));
  if (page.isReducedShell()) {
    if (held) page.setFocusTarget(held);
    page.render();
    return;
  }
  showReleaseNotes(page);
  if (held) focusTarget(page, held);
}

/** What the page draws above the splash: the dialogs, the update notice, the notices and the toast. */
const ABOVE_SPLASH =
  '.remote-folder-backdrop, .icloud-inventory-backdrop, .conflict-resolution-backdrop, .update-notification, .sync-activity-stack, .app-toast';

/** Draws the splash alone as the state has it (opened, shown in another language, or gone); the lanes stay. */
export function showReleaseNotes(page: Page): void {
  const markup = page.features.views.releaseNotes(page.viewContext());
  if (showOverlay(page, '.release-notes-backdrop', markup, ABOVE_SPLASH)) bindReleaseNotes(page, page.mount);
}

/** The language picker moves the focus to its trigger after the next render, once. */
const focusPickerNext = new WeakSet<Page>();

/** Handlers of the splash after a full render. */
export function bindReleaseNotes(page: Page, root: HTMLElement): void {
  if (!page.state.frame.releaseNotes.open) return;
  const backdrop = root.querySelector<HTMLElement>('.release-notes-backdrop');
  if (!backdrop) return;
  // The splash is modal: a lane that asked for the focus waits until it is dismissed.
  if (page.pendingFocus) {
    heldFocus.set(page, page.pendingFocus);
    page.setFocusTarget(null);
  }
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) dismissReleaseNotes(page);
  });
  backdrop.querySelector('.release-notes-close')?.addEventListener('click', () => dismissReleaseNotes(page));
  for (const link of backdrop.querySelectorAll<HTMLElement>('[data-release-notes-url]')) {
    link.addEventListener('click', (event) => {
      const address = link.dataset.releaseNotesUrl;
      if (!isOpenableUrl(address)) return;
      event.preventDefault();
      page.api.openExternalUrl(address).catch((error: unknown) => console.error('Could not open the link.', error));
    });
  }
  const picker = backdrop.querySelector<HTMLElement>('[data-locale-picker="release-notes"]');
  if (picker) {
    bindLocalePicker(page.win, picker, (locale) => {
      if (locale === page.state.frame.releaseNotes.locale) return;
      page.state.frame.releaseNotes.locale = locale;
      focusPickerNext.add(page);
      showReleaseNotes(page);
    });
  }
  const pickerFocus = focusPickerNext.delete(page);
  page.win.requestAnimationFrame(() => {
    const target = pickerFocus
      ? root.querySelector<HTMLElement>('.release-notes-language-select .locale-picker-trigger')
      : root.querySelector<HTMLElement>('.release-notes-close');
    target?.focus();
  });
}

/** Escape dismisses the splash while it is open, before any other listener hears the key. */
export function installReleaseNotesKeys(page: Page): void {
  page.doc.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !page.state.frame.releaseNotes.open || !page.mount.isConnected) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    dismissReleaseNotes(page);
  });
}
