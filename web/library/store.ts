import type { Page } from '../app';
import { metadataDocument, type MetadataModel } from '../app';

/** Lays a model over the page state. */
export function setMetadata(page: Page, model: MetadataModel): void {
  page.state.metadata = model;
}

/** The page state's metadata model. */
export function currentMetadata(page: Page): MetadataModel {
  return page.state.metadata;
}

/** Alerts a failed user action, with the page's own error message when there is one. */
export function alertFailure(page: Page, fixed: string, error: unknown): void {
  console.error(fixed, error);
  page.win.alert(error instanceof Error && error.message ? error.message : fixed);
}

/**
 * Sends the whole metadata document at once. A failure alerts "Could not save note metadata."
 * and leaves the model as it is; the promise then resolves false.
 */
export async function saveMetadata(page: Page): Promise<boolean> {
  try {
    await page.api.saveMetadata(metadataDocument(currentMetadata(page)));
    return true;
  } catch (error) {
    alertFailure(page, 'Could not save note metadata.', error);
    return false;
  }
}

/** Saves without waiting (the operations that do not wait for the save). */
export function saveMetadataSoon(page: Page): void {
  void saveMetadata(page);
}
