import { describe, expect, it, vi } from 'vitest';
import { NATIVE_FILE_DRAG_EVENT, NATIVE_FILE_DROP_EVENT } from '../../app';
import { droppedItems, installFileDrags } from './fileDrags';

const file = (name: string, type: string, path?: string) => {
  const f = new File(['x'], name, { type });
  if (path !== undefined) Object.defineProperty(f, 'path', { value: path });
  return f;
};

describe('files dropped on the page', () => {
  it('keeps the files with a path, an image by its type or its name', () => {
    expect(
      droppedItems([
        file('photo', 'image/png', '/in/photo'),
        file('scan.JPG', '', '/in/scan.JPG'),
        file('report.pdf', 'application/pdf', '/in/report.pdf'),
        file('nowhere.png', 'image/png'),
        file('blank.txt', 'text/plain', ''),
      ]),
    ).toEqual([
      { path: '/in/photo', name: 'photo', isImage: true },
      { path: '/in/scan.JPG', name: 'scan.JPG', isImage: true },
      { path: '/in/report.pdf', name: 'report.pdf', isImage: false },
    ]);
  });
});

describe('the drop line of native file drags', () => {
  it('goes when the drag leaves or drops, and never shows without an editor', () => {
    const line = document.createElement('div');
    line.className = 'visual-image-drop-indicator';
    const view = vi.fn(() => null);
    installFileDrags(window, () => null, { view, isDesktop: () => true, insert: vi.fn() });
    const fire = (name: string, detail: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

    document.body.append(line);
    fire(NATIVE_FILE_DRAG_EVENT, { type: 'over', clientX: 10, clientY: 10 });
    expect(view).toHaveBeenCalled();
    expect(document.querySelector('.visual-image-drop-indicator')).toBeNull();

    document.body.append(line);
    fire(NATIVE_FILE_DRAG_EVENT, { type: 'leave' });
    expect(document.querySelector('.visual-image-drop-indicator')).toBeNull();

    document.body.append(line);
    fire(NATIVE_FILE_DROP_EVENT, { paths: ['/in/a.png'], clientX: 1, clientY: 1 });
    expect(document.querySelector('.visual-image-drop-indicator')).toBeNull();
  });
});
