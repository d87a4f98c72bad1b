import type { Page, SyncLine, ViewContext } from '../../app';
import { escapeHtml } from '../../ui/text';

/** Short-lived notices of what the back end's sync is doing, at most four at a time. */

export const ACTIVITY_LIMIT = 4;
export const ACTIVITY_DURATION_MS = 6000;

function stackMarkup(activities: readonly SyncLine[]): string {
  if (activities.length === 0) return '';
  return `<aside class="sync-activity-stack" aria-live="polite" aria-label="iCloud sync activity">${activities
    .map((activity) => `<div class="sync-activity">${escapeHtml(activity.message)}</div>`)
    .join('')}</aside>`;
}

/** The stack as the full render draws it. */
export function activityStackView({ state }: ViewContext): string {
  return stackMarkup(state.sync.activities);
}

/** Redraws the stack alone: a full render would disturb the editor for a passing notice. */
function redrawStack(page: Page): void {
  const current = page.mount.querySelector('.sync-activity-stack');
  const markup = stackMarkup(page.state.sync.activities);
  if (!markup) {
    current?.remove();
    return;
  }
  const holder = page.doc.createElement('div');
  holder.innerHTML = markup;
  const next = holder.firstElementChild as HTMLElement;
  if (current) current.replaceWith(next);
  else page.mount.append(next);
}

/** Shows one notice; a fifth pushes the oldest out at once, and each leaves after six seconds. */
export function pushSyncActivity(page: Page, message: string): void {
  const id = Date.now() + Math.floor(Math.random() * 1000);
  page.state.sync.activities = [...page.state.sync.activities, { id, message }].slice(-ACTIVITY_LIMIT);
  redrawStack(page);
  page.win.setTimeout(() => {
    page.state.sync.activities = page.state.sync.activities.filter((activity) => activity.id !== id);
    redrawStack(page);
  }, ACTIVITY_DURATION_MS);
}
