import type { Page } from '../../app';
import { errorMessage } from '../../ui/text';

/**
 * The paste inspector: a diagnostics dialog that records everything a paste carries (the web
 * clipboard data and the native clipboard's summary) as a JSON report the user can copy.
 */

interface PasteRecord {
  types: string[];
  dataByType: Record<string, string>;
  items: Array<{ kind: string; type: string }>;
  files: Array<{ name: string; type: string; size: number }>;
}

/** What a paste event's clipboard data holds; a type that cannot be read says why. */
export function recordPaste(data: DataTransfer | null): PasteRecord {
  const record: PasteRecord = { types: [], dataByType: {}, items: [], files: [] };
  if (!data) return record;
  record.types = [...data.types];
  for (const type of record.types) {
    try {
      record.dataByType[type] = data.getData(type);
    } catch (error) {
      record.dataByType[type] = `Could not read ${type}: ${errorMessage(error)}`;
    }
  }
  record.items = [...(data.items ?? [])].map((item) => ({ kind: item.kind, type: item.type }));
  record.files = [...(data.files ?? [])].map((file) => ({ name: file.name, type: file.type, size: file.size }));
  return record;
}

const DIALOG = `<div class="input-dialog-backdrop paste-inspector-backdrop">
<section class="paste-inspector-dialog" role="dialog" aria-modal="true" aria-label="Paste inspector">
<header><h2>Paste inspector</h2><button type="button" class="paste-inspector-close" aria-label="Close paste inspector">×</button></header>
<p>Copy formatted content from Apple Notes, click the capture area, then paste.</p>
<div class="paste-inspector-capture" tabindex="0" contenteditable="true">Paste Apple Notes content here</div>
<textarea class="paste-inspector-report" readonly aria-label="Paste inspector report"></textarea>
<footer><button type="button" class="paste-inspector-clear">Clear</button><button type="button" class="paste-inspector-copy" disabled>Copy report</button></footer>
</section></div>`;

/** Opens the dialog, replacing one already open. */
export function openPasteInspector(page: Page): void {
  const { doc, win, api } = page;
  doc.querySelector('.paste-inspector-backdrop')?.remove();
  const returnFocus = doc.activeElement as HTMLElement | null;
  doc.body.insertAdjacentHTML('beforeend', DIALOG);
  const backdrop = doc.querySelector<HTMLElement>('.paste-inspector-backdrop')!;
  const capture = backdrop.querySelector<HTMLElement>('.paste-inspector-capture')!;
  const report = backdrop.querySelector<HTMLTextAreaElement>('.paste-inspector-report')!;
  const copy = backdrop.querySelector<HTMLButtonElement>('.paste-inspector-copy')!;

  const close = () => {
    backdrop.remove();
    doc.removeEventListener('keydown', onKey, true);
    returnFocus?.focus?.();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  };
  doc.addEventListener('keydown', onKey, true);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) close();
  });
  backdrop.querySelector('.paste-inspector-close')!.addEventListener('click', close);
  backdrop.querySelector('.paste-inspector-clear')!.addEventListener('click', () => {
    report.value = '';
    copy.disabled = true;
    capture.focus();
  });
  copy.addEventListener('click', async () => {
    try {
      await win.navigator.clipboard.writeText(report.value);
      page.showToast('Paste inspector report copied.');
    } catch (error) {
      report.select();
      page.showToast(error instanceof Error && error.message ? error.message : 'Could not copy report.');
    }
  });
  capture.addEventListener('paste', async (event) => {
    event.preventDefault();
    const pasteEvent = recordPaste(event.clipboardData);
    let text: string;
    try {
      const nativeClipboard = await api.inspectClipboard();
      text = JSON.stringify(
        {
          capturedAt: new Date().toISOString(),
          source: 'Kestova paste inspector',
          userAgent: win.navigator.userAgent,
          pasteEvent,
          nativeClipboard,
        },
        null,
        2,
      );
    } catch (error) {
      text = JSON.stringify({ error: errorMessage(error), pasteEvent }, null, 2);
    }
    report.value = text;
    copy.disabled = false;
  });
  win.requestAnimationFrame(() => capture.focus());
}
