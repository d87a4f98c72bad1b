import { escapeHtml } from '../ui/text';
import {
  changeLocale,
  focusTarget,
  priorityColor,
  renderSettingsDialog,
  showOverlay,
  type DefinitionKind,
  type MessageKey,
  type Page,
  type PageState,
  type View,
  type ViewContext,
} from '../app';
import classicIcon from '@app-icons/classic.png';
import dotsIcon from '@app-icons/dots.png';
import grayIcon from '@app-icons/gray.png';
import { bindLocalePicker, localePickerMarkup } from './localePicker';
import { currentVersion, openReleaseNotes, showReleaseNotes } from './releaseNotes';
import { sendDuePings, applyTelemetryPreferences } from './telemetry';
import { notificationFrom, openDownloadPage } from './updates';

/**
 * The Settings dialog: one modal with a vertical list of tabs. Settings take effect at once; the
 * sync tab's panel is drawn by whoever registers `views.settingsSyncTab`.
 */

export interface SettingsTab {
  id: string;
  label: MessageKey;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'sync', label: 'settings.sync' },
  { id: 'app-icon', label: 'settings.appIcon' },
  { id: 'language', label: 'settings.language' },
  { id: 'tags', label: 'settings.tags' },
  { id: 'priorities', label: 'settings.priorities' },
  { id: 'telemetry', label: 'settings.telemetry' },
  { id: 'tutorial', label: 'settings.tutorial' },
  { id: 'update', label: 'settings.update' },
];

/** The tabs shown: all of them, but no sync tab where the user agent names Windows. */
export function visibleTabs(windowsBuild: boolean): SettingsTab[] {
  return SETTINGS_TABS.filter((tab) => !(windowsBuild && tab.id === 'sync'));
}

/** The id of the tab shown: the selected one when it is shown, else the first shown. */
export function shownTabId(selected: string, tabs: readonly SettingsTab[]): string {
  return tabs.some((tab) => tab.id === selected) ? selected : (tabs[0]?.id ?? '');
}

/**
 * The tab a key on a tab button moves to: arrows step (wrapping at both ends), Home and End jump;
 * null for any other key.
 */
export function tabForKey(tabs: readonly SettingsTab[], current: string, key: string): string | null {
  if (tabs.length === 0) return null;
  const index = Math.max(
    0,
    tabs.findIndex((tab) => tab.id === current),
  );
  const at = (position: number) => tabs[(position + tabs.length) % tabs.length].id;
  switch (key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return at(index + 1);
    case 'ArrowUp':
    case 'ArrowLeft':
      return at(index - 1);
    case 'Home':
      return tabs[0].id;
    case 'End':
      return tabs[tabs.length - 1].id;
    default:
      return null;
  }
}

export const APP_ICONS = [
  { value: 'classic', label: 'Classic', image: classicIcon },
  { value: 'gray', label: 'Gray plus', image: grayIcon },
  { value: 'dots', label: 'Dotted divider', image: dotsIcon },
] as const;

const isAppIcon = (value: unknown): value is string => APP_ICONS.some((icon) => icon.value === value);

/** The update tab's outcome line (English in every language), or "". */
export function updateOutcome(check: PageState['frame']['updates']['check']): string {
  switch (check.kind) {
    case 'available':
      return `Version ${String(check.latestVersion)} is available. You have ${String(check.currentVersion)}.`;
    case 'up-to-date':
      return `Kestova ${String(check.currentVersion)} is up to date.`;
    case 'error':
      return 'Could not check for updates. Check your connection and try again.';
    default:
      return '';
  }
}

// ── Views ───────────────────────────────────────────────────────────────────────────────────

const attr = escapeHtml;

function appIconPanel({ state, tr }: ViewContext): string {
  const options = APP_ICONS.map((icon) => {
    const selected = state.settings.appIcon === icon.value;
    return `<button type="button" class="app-icon-option${selected ? ' is-selected' : ''}" role="radio" aria-checked="${selected}" data-app-icon="${
      icon.value
    }"><img src="${attr(icon.image)}" alt="" width="64" height="64"><span>${escapeHtml(icon.label)}</span></button>`;
  }).join('');
  return `<h3>${escapeHtml(tr('settings.appIcon'))}</h3><p>${escapeHtml(tr('settings.appIconHelp'))}</p>
<div class="app-icon-options" role="radiogroup" aria-label="${attr(tr('settings.appIcon'))}">${options}</div>`;
}

function languagePanel({ state, tr }: ViewContext): string {
  return `<h3>${escapeHtml(tr('language.heading'))}</h3><p>${escapeHtml(tr('language.help'))}</p>
<div class="settings-field"><span class="settings-field-label">${escapeHtml(tr('language.label'))}</span>${localePickerMarkup(
    'app',
    state.frame.locale,
    tr('language.label'),
  )}</div>
<p class="settings-note">${escapeHtml(tr('language.directionHelp'))}</p>`;
}

function definitionsPanel({ state, tr }: ViewContext, kind: DefinitionKind): string {
  const names = kind === 'tag' ? state.metadata.availableTags : state.metadata.availablePriorities;
  const items = names
    .map((name) => {
      const color =
        kind === 'priority'
          ? `<input type="color" class="settings-priority-color" value="${attr(priorityColor(state.metadata, name))}" aria-label="${attr(
              `Change color for priority ${name}`,
            )}" data-priority-color="${attr(name)}">`
          : '';
      return `<li><form class="settings-item${kind === 'priority' ? ' settings-priority-item' : ''}" data-settings-rename="${kind}" data-settings-old-value="${attr(
        name,
      )}">${color}<input type="text" class="settings-input" value="${attr(name)}" aria-label="${attr(
        `Rename ${kind} ${name}`,
      )}"><button type="submit">${escapeHtml(tr('common.rename'))}</button><button type="button" class="settings-delete-button" data-settings-delete="${kind}" data-settings-value="${attr(
        name,
      )}" aria-label="${attr(`Delete ${kind} ${name}`)}">${escapeHtml(tr('common.delete'))}</button></form></li>`;
    })
    .join('');
  const placeholder = tr(kind === 'tag' ? 'settings.newTag' : 'settings.newPriority');
  return `<h3>${escapeHtml(tr(kind === 'tag' ? 'settings.tags' : 'settings.priorities'))}</h3>
<ul class="settings-list">${items}</ul>
<form class="settings-add settings-item" data-settings-add="${kind}"><input type="text" class="settings-input" placeholder="${attr(
    placeholder,
  )}" aria-label="${attr(placeholder)}"><button type="submit">${escapeHtml(tr('common.add'))}</button></form>`;
}

function telemetryPanel({ state, tr }: ViewContext): string {
  return `<h3>${escapeHtml(tr('settings.privacy'))}</h3>
<label class="settings-checkbox"><input type="checkbox" data-telemetry-enabled${state.frame.telemetry.enabled ? ' checked' : ''}>${escapeHtml(
    tr('settings.telemetryLabel'),
  )}</label>
<p>${escapeHtml(tr('settings.telemetryHelp'))}</p>`;
}

function tutorialPanel({ tr }: ViewContext): string {
  return `<h3>${escapeHtml(tr('settings.tutorial'))}</h3><p>${escapeHtml(tr('settings.tutorialHelp'))}</p>
<button type="button" class="settings-button" data-restore-tutorial>${escapeHtml(tr('settings.restoreTutorial'))}</button>`;
}

function updatePanel({ state, tr }: ViewContext): string {
  const checking = state.frame.updates.check.kind === 'checking';
  const outcome = updateOutcome(state.frame.updates.check);
  const download =
    state.frame.updates.check.kind === 'available'
      ? ` <button type="button" class="settings-button" data-open-update-homepage>Open the Kestova website</button>`
      : '';
  const again =
    currentVersion() !== null
      ? `<p><button type="button" class="settings-button" data-show-release-notes>${escapeHtml(
          tr('settings.showReleaseNotes'),
        )}</button></p>`
      : '';
  return `<h3>${escapeHtml(tr('settings.update'))}</h3><p>${escapeHtml(tr('settings.updateHelp'))}</p>
<p><button type="button" class="settings-button" data-check-for-updates${checking ? ' disabled' : ''}>${escapeHtml(
    tr(checking ? 'settings.checking' : 'settings.checkUpdates'),
  )}</button></p>
${outcome ? `<p class="settings-update-outcome" role="status">${escapeHtml(outcome)}${download}</p>` : ''}${again}`;
}

function panelFor(id: string, view: ViewContext, syncTab: View): string {
  switch (id) {
    case 'sync':
      return syncTab(view);
    case 'app-icon':
      return appIconPanel(view);
    case 'language':
      return languagePanel(view);
    case 'tags':
      return definitionsPanel(view, 'tag');
    case 'priorities':
      return definitionsPanel(view, 'priority');
    case 'telemetry':
      return telemetryPanel(view);
    case 'tutorial':
      return tutorialPanel(view);
    case 'update':
      return updatePanel(view);
    default:
      return '';
  }
}

/** The dialog while it is open, else "". */
export function settingsView(view: ViewContext, syncTab: View): string {
  const { state, tr, flags } = view;
  if (!state.frame.settingsDialog.open) return '';
  const tabs = visibleTabs(flags.windowsBuild);
  const active = shownTabId(state.frame.settingsDialog.tab, tabs);
  const buttons = tabs
    .map((tab) => {
      const selected = tab.id === active;
      return `<button type="button" class="settings-tab${selected ? ' is-active' : ''}" role="tab" id="settings-tab-${tab.id}" aria-selected="${selected}" aria-controls="settings-panel-${
        tab.id
      }" tabindex="${selected ? 0 : -1}" data-settings-tab="${tab.id}">${escapeHtml(tr(tab.label))}</button>`;
    })
    .join('');
  return `<div class="settings-backdrop" role="presentation">
<section class="settings-modal settings-tabs-modal" role="dialog" aria-modal="true" aria-label="${attr(tr('common.settings'))}">
<header class="dialog-header"><h2>${escapeHtml(tr('common.settings'))}</h2><button type="button" class="settings-close-button" aria-label="${attr(
    tr('settings.close'),
  )}">×</button></header>
<div class="settings-tabs-body">
<div class="settings-tab-list" role="tablist" aria-orientation="vertical" aria-label="${attr(tr('settings.sections'))}">${buttons}</div>
<div class="settings-tab-panel" role="tabpanel" id="settings-panel-${active}" aria-labelledby="settings-tab-${active}" tabindex="0">${panelFor(
    active,
    view,
    syncTab,
  )}</div>
</div>
</section>
</div>`;
}

// ── Actions ─────────────────────────────────────────────────────────────────────────────────

/** The alert text of a failure: an error object's message, else the action's fixed text. */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** Moves the focus to the tab `id` on the next frame, once the dialog is drawn. */
function focusTab(page: Page, id: string): void {
  page.win.requestAnimationFrame(() =>
    page.mount.querySelector<HTMLElement>(`.settings-tab[data-settings-tab="${CSS.escape(id)}"]`)?.focus(),
  );
}

/**
 * Opens the dialog on its first tab and moves the focus to that tab. A note window has no room
 * for it, so the menu item does nothing there (an invisible open dialog would take Escape).
 */
export function openSettings(page: Page): void {
  if (page.isReducedShell()) return;
  page.state.frame.settingsDialog.open = true;
  page.state.frame.settingsDialog.tab = 'sync';
  showSettingsOverlay(page);
  focusTab(page, shownTabId('sync', visibleTabs(page.isWindowsBuild())));
}

/** Closes the dialog; the focus goes back to the lane item that last had it. */
function closeSettings(page: Page): void {
  page.state.frame.settingsDialog.open = false;
  if (page.lastFocus) page.setFocusTarget(page.lastFocus);
  showSettingsOverlay(page);
  // Where the page rendered instead, the render took the target.
  const target = page.pendingFocus;
  page.setFocusTarget(null);
  if (target) focusTarget(page, target);
}

/**
 * Draws the dialog alone, opened or closed, the lanes and the editor as they are. It lies over the
 * lanes under everything else a render draws after them (the splash, the other dialogs, notices).
 */
function showSettingsOverlay(page: Page): void {
  const { features } = page;
  const markup = features.views.settings(page.viewContext(), features.views.settingsSyncTab);
  const dialog = showOverlay(page, '.settings-backdrop', markup, 'main.shell ~ *');
  if (dialog) features.bind.settingsDialog(page, dialog);
}

/** Selects a tab and redraws the dialog alone; with `focus`, the new tab takes the focus. */
export function selectSettingsTab(page: Page, id: string, focus: boolean): void {
  page.state.frame.settingsDialog.tab = id;
  drawDialog(page);
  if (focus) focusTab(page, id);
}

/** Shows a change only the dialog draws: the dialog drawn again alone, the page where none is drawn. */
function drawDialog(page: Page): void {
  if (!renderSettingsDialog(page)) page.render();
}

/**
 * The control that gets the focus back after the dialog is drawn again: a full render replaces
 * the control the user was on, and a keyboard user would be left on the page's body.
 */
const focusAfterRender = new WeakMap<Page, string[]>();

/** After the next drawing of the dialog, the first of `selectors` found takes the focus. */
function keepFocus(page: Page, ...selectors: string[]): void {
  focusAfterRender.set(page, selectors);
}

const quoted = (value: string) => `"${CSS.escape(value)}"`;

async function chooseAppIcon(page: Page, button: HTMLButtonElement, value: string): Promise<void> {
  button.disabled = true;
  keepFocus(page, `[data-app-icon=${quoted(value)}]`);
  try {
    await page.api.setAppIcon(value);
    page.state.settings.appIcon = value;
    page.scheduleAppStateSave();
  } catch (error) {
    console.error('Could not update the app icon.', error);
    page.win.alert(failureText(error, 'Could not update the app icon.'));
  }
  drawDialog(page);
}

async function switchTelemetry(page: Page, input: HTMLInputElement): Promise<void> {
  input.disabled = true;
  keepFocus(page, '[data-telemetry-enabled]');
  try {
    applyTelemetryPreferences(page, await page.api.setTelemetryEnabled(input.checked));
    if (page.state.frame.telemetry.enabled) sendDuePings(page);
  } catch (error) {
    console.error('Could not update telemetry setting.', error);
    page.win.alert(failureText(error, 'Could not update telemetry setting.'));
  }
  drawDialog(page);
}

async function restoreTutorial(page: Page, button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  keepFocus(page, '[data-restore-tutorial]');
  const { state } = page;
  try {
    state.library.trees = await page.api.restoreTutorial();
    const tutorialRoot = state.library.trees.some((root) => root.isTutorial && root.path === state.library.folder);
    if (tutorialRoot) await page.features.navigation.listFolder(page, state.library.folder);
    page.showToast('Tutorial restored.');
  } catch (error) {
    console.error('Could not restore the tutorial.', error);
    page.win.alert(failureText(error, 'Could not restore the tutorial.'));
  }
  // The folder bar gains the tutorial's folders (and with them, maybe, the empty-folder switch).
  if (page.features.lanes.patchLanes(page)) drawDialog(page);
  else page.render();
}

/** The manual check of the update tab; it never touches the automatic notice. */
export async function checkForUpdatesNow(page: Page): Promise<void> {
  const { state } = page;
  state.frame.updates.check = { kind: 'checking' };
  drawDialog(page);
  try {
    const answer = await page.api.checkForUpdates();
    const newer = notificationFrom(answer);
    state.frame.updates.check = newer
      ? { kind: 'available', ...newer }
      : { kind: 'up-to-date', currentVersion: String(answer.currentVersion ?? '') };
  } catch (error) {
    console.error('Could not check for updates.', error);
    state.frame.updates.check = { kind: 'error' };
  }
  keepFocus(page, '[data-check-for-updates]');
  drawDialog(page);
}

/** "Show release notes again": the splash opens in the interface language over a closed dialog. */
export function showReleaseNotesAgain(page: Page): void {
  const version = currentVersion();
  const { state } = page;
  if (version !== null) {
    state.frame.releaseNotes.dismissedVersions = state.frame.releaseNotes.dismissedVersions.filter((entry) => entry !== version);
  }
  state.frame.settingsDialog.open = false;
  openReleaseNotes(state);
  page.saveAppStateNow().catch((error: unknown) => console.error('Failed to save app state', error));
  // The dialog goes and the splash comes, each drawn alone; the splash takes the focus, and its
  // dismissal hands it back to the lane item that last had it.
  if (page.lastFocus) page.setFocusTarget(page.lastFocus);
  showSettingsOverlay(page);
  showReleaseNotes(page);
}

function bindDefinitionForms(page: Page, dialog: HTMLElement): void {
  const kindOf = (value: string | undefined): DefinitionKind | null =>
    value === 'tag' || value === 'priority' ? value : null;
  const { definitions } = page.features;
  for (const form of dialog.querySelectorAll<HTMLFormElement>('form[data-settings-add]')) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const kind = kindOf(form.dataset.settingsAdd);
      const input = form.querySelector<HTMLInputElement>('.settings-input');
      if (!kind || !input) return;
      keepFocus(page, `form[data-settings-add=${quoted(kind)}] .settings-input`);
      definitions.add(page, kind, input.value);
    });
  }
  for (const form of dialog.querySelectorAll<HTMLFormElement>('form[data-settings-rename]')) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const kind = kindOf(form.dataset.settingsRename);
      const input = form.querySelector<HTMLInputElement>('.settings-input');
      if (!kind || !input) return;
      const oldName = form.dataset.settingsOldValue ?? '';
      keepFocus(
        page,
        `form[data-settings-old-value=${quoted(input.value.trim())}] .settings-input`,
        `form[data-settings-old-value=${quoted(oldName)}] .settings-input`,
      );
      definitions.rename(page, kind, oldName, input.value);
    });
  }
  for (const button of dialog.querySelectorAll<HTMLElement>('[data-settings-delete]')) {
    button.addEventListener('click', () => {
      const kind = kindOf(button.dataset.settingsDelete);
      if (!kind) return;
      keepFocus(page, `form[data-settings-add=${quoted(kind)}] .settings-input`);
      definitions
        .remove(page, kind, button.dataset.settingsValue ?? '')
        .catch((error: unknown) => console.error('Could not delete the definition.', error));
    });
  }
  for (const input of dialog.querySelectorAll<HTMLInputElement>('[data-priority-color]')) {
    input.addEventListener('change', () => definitions.setPriorityColor(page, input.dataset.priorityColor ?? '', input.value));
  }
}

/** Handlers of a drawn dialog (after a full render, or after a tab switch redrew it alone). */
export function bindSettingsDialog(page: Page, dialog: HTMLElement): void {
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) closeSettings(page);
  });
  dialog.querySelector('.settings-close-button')?.addEventListener('click', () => closeSettings(page));

  const tabs = visibleTabs(page.isWindowsBuild());
  for (const button of dialog.querySelectorAll<HTMLElement>('[data-settings-tab]')) {
    const id = button.dataset.settingsTab ?? '';
    button.addEventListener('click', () => selectSettingsTab(page, id, false));
    button.addEventListener('keydown', (event) => {
      const next = tabForKey(tabs, id, event.key);
      if (next === null) return;
      event.preventDefault();
      selectSettingsTab(page, next, true);
    });
  }

  for (const button of dialog.querySelectorAll<HTMLButtonElement>('[data-app-icon]')) {
    button.addEventListener('click', () => {
      const value = button.dataset.appIcon;
      if (isAppIcon(value) && value !== page.state.settings.appIcon) void chooseAppIcon(page, button, value);
    });
  }

  const picker = dialog.querySelector<HTMLElement>('[data-locale-picker="app"]');
  if (picker) {
    bindLocalePicker(page.win, picker, (locale) => {
      keepFocus(page, '[data-locale-picker="app"] .locale-picker-trigger');
      changeLocale(page, locale);
    });
  }

  bindDefinitionForms(page, dialog);

  const telemetry = dialog.querySelector<HTMLInputElement>('[data-telemetry-enabled]');
  telemetry?.addEventListener('change', () => void switchTelemetry(page, telemetry));

  const tutorial = dialog.querySelector<HTMLButtonElement>('[data-restore-tutorial]');
  tutorial?.addEventListener('click', () => void restoreTutorial(page, tutorial));

  dialog.querySelector('[data-check-for-updates]')?.addEventListener('click', () => void checkForUpdatesNow(page));
  dialog.querySelector('[data-open-update-homepage]')?.addEventListener('click', () => openDownloadPage(page));
  dialog.querySelector('[data-show-release-notes]')?.addEventListener('click', () => showReleaseNotesAgain(page));

  const selectors = focusAfterRender.get(page);
  focusAfterRender.delete(page);
  if (selectors) {
    // The user went on to another control of the dialog before the frame came (a busy machine
    // delays frames): taking the focus back would send their next keys to the wrong field.
    let userMoved = false;
    const moved = () => {
      userMoved = true;
    };
    for (const type of ['pointerdown', 'keydown']) dialog.addEventListener(type, moved, { capture: true, once: true });
    page.win.requestAnimationFrame(() => {
      for (const type of ['pointerdown', 'keydown']) dialog.removeEventListener(type, moved, { capture: true });
      if (userMoved && dialog.contains(page.doc.activeElement)) return;
      for (const selector of selectors) {
        const target = dialog.querySelector<HTMLElement>(selector);
        if (target) {
          target.focus();
          return;
        }
      }
    });
  }
}

/** After a full render: the dialog's handlers (the frame's chain, so the sync tab binds too). */
export function bindSettings(page: Page, root: HTMLElement): void {
  const dialog = root.querySelector<HTMLElement>('.settings-backdrop');
  if (dialog) page.features.bind.settingsDialog(page, dialog);
}

/** Escape closes the dialog while it is open, even from a field inside it. */
export function installSettingsKeys(page: Page): void {
  page.doc.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !page.state.frame.settingsDialog.open || !page.mount.isConnected) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    closeSettings(page);
  });
}
