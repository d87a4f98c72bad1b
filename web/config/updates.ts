import { escapeHtml } from '../ui/text';
import { showOverlay, type Page, type PageState, type UpdateCheckResult, type ViewContext } from '../app';
import { DOWNLOAD_PAGE_PATH, websitePage } from './addresses';

/**
 * The automatic update check and its notice. The main window of a normal or demo run asks the
 * back end at start and every 72 hours after; a newer version shows a notice until dismissed.
 * The notice's texts are English in every language.
 */

export const UPDATE_CHECK_INTERVAL_MS = 72 * 60 * 60 * 1000;

export interface UpdateNotification {
  currentVersion: string;
  latestVersion: string;
}

/** The notice an answer calls for: a newer version with its number, else nothing. */
export function notificationFrom(answer: UpdateCheckResult | null | undefined): UpdateNotification | null {
  if (!answer || answer.status !== 'available' || typeof answer.latestVersion !== 'string' || !answer.latestVersion) {
    return null;
  }
  return { currentVersion: String(answer.currentVersion ?? ''), latestVersion: answer.latestVersion };
}

/** Whether this page checks for updates: the desktop main window outside the screenshot mode. */
export function checksForUpdates(flags: { desktop: boolean; reducedShell: boolean }): boolean {
  return flags.desktop && !flags.reducedShell;
}

const timers = new WeakMap<Page, number>();

/** Checks once and shows the notice when a newer version exists; an up-to-date answer keeps it. */
export async function checkForUpdatesInBackground(page: Page): Promise<void> {
  try {
    const notification = notificationFrom(await page.api.checkForUpdates());
    if (!notification) return;
    page.state.frame.updates.notification = { ...notification };
    showUpdateNotice(page);
  } catch (error) {
    console.error('Could not check for updates automatically.', error);
  }
}

/** Checks now and then every 72 hours while the page runs (main window only). */
export async function startUpdateChecks(page: Page): Promise<void> {
  if (!checksForUpdates({ desktop: page.isDesktop(), reducedShell: page.isReducedShell() })) return;
  void checkForUpdatesInBackground(page);
  const earlier = timers.get(page);
  if (earlier !== undefined) page.win.clearInterval(earlier);
  timers.set(
    page,
    page.win.setInterval(() => void checkForUpdatesInBackground(page), UPDATE_CHECK_INTERVAL_MS),
  );
}

/** Opens the maker's download page; a failure only reaches the console. */
export function openDownloadPage(page: Page): void {
  page.api
    .openExternalUrl(websitePage(DOWNLOAD_PAGE_PATH))
    .catch((error: unknown) => console.error('Could not open the Kestova website.', error));
}

function shownNotification(state: Readonly<PageState>): UpdateNotification | null {
  const value = state.frame.updates.notification;
  if (!value) return null;
  return { currentVersion: String(value.currentVersion ?? ''), latestVersion: String(value.latestVersion ?? '') };
}

/** The update notice, or "". */
export function updateNoticeView({ state }: ViewContext): string {
  const notice = shownNotification(state);
  if (!notice) return '';
  return `<aside class="update-notification" role="status" aria-live="polite">
<p>A new version of Kestova is available: ${escapeHtml(notice.latestVersion)}.<br>You have ${escapeHtml(
    notice.currentVersion,
  )}.</p>
<button type="button" class="update-notification-link" data-open-update-download>Download the latest version</button>
<button type="button" class="update-notification-close" aria-label="Dismiss update notification" title="Dismiss" data-tooltip="Dismiss" data-close-update-notification>×</button>
</aside>`;
}

/** What the page draws above the update notice. */
const ABOVE_NOTICE = '.sync-activity-stack, .app-toast';

/** Draws the notice alone as the state has it (shown, changed or gone); the lanes stay. */
function showUpdateNotice(page: Page): void {
  const notice = showOverlay(page, '.update-notification', updateNoticeView(page.viewContext()), ABOVE_NOTICE);
  if (notice) bindUpdateNotice(page, notice);
}

export function bindUpdateNotice(page: Page, root: HTMLElement): void {
  root.querySelector('[data-open-update-download]')?.addEventListener('click', () => openDownloadPage(page));
  root.querySelector('[data-close-update-notification]')?.addEventListener('click', () => {
    page.state.frame.updates.notification = null;
    showUpdateNotice(page);
  });
}
