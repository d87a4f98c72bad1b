import type { Page, TelemetryPreferences } from '../app';

/**
 * The start-up telemetry step: read the user's choice and, when reporting is on, let the back end
 * send the pings that are due (the install ping once, the activity ping once per UTC day). A
 * screenshot run reports nothing and asks nothing.
 */

/** Stores the preferences as the back end reported them. */
export function applyTelemetryPreferences(page: Page, preferences: TelemetryPreferences): void {
  page.state.frame.telemetry.enabled = preferences.enabled === true;
  page.state.frame.telemetry.consentAsked = preferences.consentAsked === true;
}

/** Starts the due pings without waiting for them; their failures are not shown. */
export function sendDuePings(page: Page): void {
  page.api.recordActivityPing().catch((error: unknown) => console.error('Failed to record the activity ping', error));
}

/** Rejects when the preferences cannot be read, which fails the start-up. */
export async function initTelemetry(page: Page): Promise<void> {
  if (page.isScreenshotMode()) {
    page.state.frame.telemetry.enabled = false;
    page.state.frame.telemetry.consentAsked = false;
    return;
  }
  applyTelemetryPreferences(page, await page.api.getTelemetryPreferences());
  if (page.state.frame.telemetry.enabled) sendDuePings(page);
}
