import { describe, expect, it, vi } from 'vitest';
import { fakeBridge, folder, note, pageWindow, settle } from '../testing';
import { createDesktopApi } from './desktop';
import { NATIVE_FILE_DRAG_EVENT, NATIVE_FILE_DROP_EVENT } from './dragdrop';
import type { NotesApi } from './types';

function desktop() {
  const fake = fakeBridge();
  const win = pageWindow();
  const api = createDesktopApi(fake.bridge, win, { encodePng: () => 'data:image/png;base64,AA' });
  return { fake, win, api };
}

describe('command arguments', () => {
  // [what the page calls, command sent, argument object sent]
  const cases: [string, (api: NotesApi) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['getLaunchMode', (api) => api.getLaunchMode(), 'get_launch_mode', {}],
    ['renderPikchr', (api) => api.renderPikchr('box', true), 'render_pikchr', { source: 'box', darkMode: true }],
    ['setNativeMenuLocale', (api) => api.setNativeMenuLocale!('de'), 'set_native_menu_locale', { locale: 'de' }],
    ['enableSpellChecking', (api) => api.enableSpellChecking!(), 'enable_spell_checking', {}],
    ['saveMetadata', (api) => api.saveMetadata({ a: 1 }), 'save_metadata', { request: { metadata: { a: 1 } } }],
    ['saveAppState', (api) => api.saveAppState({ locale: 'de' }), 'save_app_state', { request: { state: { locale: 'de' } } }],
    ['listFiles', (api) => api.listFiles('/n/a//'), 'list_files', { request: { folderPath: '/n/a' } }],
    ['readFile', (api) => api.readFile('/n/a.md/'), 'read_file', { request: { filePath: '/n/a.md' } }],
    ['isNoteWritable', (api) => api.isNoteWritable('/n/a.md/'), 'is_note_writable', { request: { filePath: '/n/a.md' } }],
    ['writeFile keeps its path', (api) => api.writeFile('/n/a.md/', 'x'), 'write_file', { request: { filePath: '/n/a.md/', content: 'x' } }],
    [
      'writeFile sends the text it expects on disk',
      (api) => api.writeFile('/n/a.md', 'x', 'old'),
      'write_file',
      { request: { filePath: '/n/a.md', content: 'x', expectedContent: 'old' } },
    ],
    ['createFolder keeps its path', (api) => api.createFolder('/n/', 'b'), 'create_folder', { request: { parentFolderPath: '/n/', folderName: 'b' } }],
    ['deleteFolder keeps its path', (api) => api.deleteFolder('/n/b/'), 'delete_folder', { request: { folderPath: '/n/b/' } }],
    ['removeFolder keeps its path', (api) => api.removeFolder('/n/'), 'remove_root', { request: { folderPath: '/n/' } }],
    ['reorderRoots keeps its paths', (api) => api.reorderRoots(['/b/', '/a']), 'reorder_roots', { request: { orderedRootPaths: ['/b/', '/a'] } }],
    ['moveFolder', (api) => api.moveFolder('/n/a/', '/n/b\\'), 'move_folder', { request: { folderPath: '/n/a', targetFolderPath: '/n/b' } }],
    ['moveNote', (api) => api.moveNote('/n/a.md', '/n/b/'), 'move_note', { request: { filePath: '/n/a.md', targetFolderPath: '/n/b' } }],
    [
      'importMarkdownFiles',
      (api) => api.importMarkdownFiles(['/x/a.md/'], '/n/', 'copy'),
      'import_markdown_files',
      { request: { sourcePaths: ['/x/a.md/'], targetFolderPath: '/n', mode: 'copy' } },
    ],
    [
      'copyImageToNoteFolder keeps its paths',
      (api) => api.copyImageToNoteFolder('/n/a.md/', '/x/p.png/', 'images'),
      'copy_image_to_note_folder',
      { request: { notePath: '/n/a.md/', sourcePath: '/x/p.png/', folderName: 'images' } },
    ],
    [
      'saveImageToNoteFolder',
      (api) => api.saveImageToNoteFolder('/n/a.md', 'image.png', 'images', 'iVBORw=='),
      'save_image_to_note_folder',
      { request: { notePath: '/n/a.md', fileName: 'image.png', folderName: 'images', data: 'iVBORw==' } },
    ],
    ['deleteAttachmentFile', (api) => api.deleteAttachmentFile('/n/a.md/', 'f.pdf'), 'delete_attachment_file', { request: { notePath: '/n/a.md/', source: 'f.pdf' } }],
    ['getICloudFolderInventory', (api) => api.getICloudFolderInventory('/n/'), 'get_icloud_folder_inventory', { request: { folderPath: '/n' } }],
    ['resetICloudWorkspace', (api) => api.resetICloudWorkspace('w1'), 'reset_icloud_workspace', { request: { workspaceId: 'w1' } }],
    ['setTelemetryEnabled', (api) => api.setTelemetryEnabled(true), 'set_telemetry_enabled', { request: { enabled: true } }],
    ['setAppIcon', (api) => api.setAppIcon('dots'), 'set_app_icon', { request: { appIcon: 'dots' } }],
    ['deleteFile', (api) => api.deleteFile('/n/a.md/'), 'delete_file', { request: { filePath: '/n/a.md' } }],
    ['syncNow', (api) => api.syncNow(), 'sync_now', {}],
  ];

  it.each(cases)('%s', async (_name, call, command, args) => {
    const { fake, api } = desktop();
    Object.assign(fake.answers, {
      create_folder: [],
      delete_folder: [],
      remove_root: [],
      reorder_roots: [],
      move_folder: { folderPath: '/n/b/a', trees: [] },
      move_note: note('/n/b/a.md'),
      import_markdown_files: [],
      list_files: [],
    });
    await call(api);
    expect(fake.invokes).toEqual([[command, args]]);
  });

  it('rejects with the back end plain error text', async () => {
    const { fake, api } = desktop();
    fake.answers.read_file = () => Promise.reject('Path is outside the configured folders.');
    await expect(api.readFile('/x.md')).rejects.toBe('Path is outside the configured folders.');
  });
});

describe('answers', () => {
  it('normalises trees, notes and folder results', async () => {
    const { fake, api } = desktop();
    fake.answers.get_trees = [folder('/r/', [folder('/r/a/')])];
    fake.answers.search_notes = [note('/r/a.md/')];
    fake.answers.rename_folder = { folderPath: '/r/b/', trees: [folder('/r/')], extra: 1 };
    expect((await api.getTrees())[0].children[0].path).toBe('/r/a');
    expect((await api.searchNotes('abc'))[0].path).toBe('/r/a.md');
    const renamed = await api.renameFolder('/r/a', 'b');
    expect(renamed).toEqual({ folderPath: '/r/b', trees: [folder('/r/', [], { path: '/r' })] });
  });
});

describe('dialogs', () => {
  it('addFolder lists the trees when cancelled and adds the chosen folder as given', async () => {
    const { fake, api } = desktop();
    fake.answers.get_trees = [];
    fake.answers.add_root = [folder('/n/')];
    await api.addFolder();
    fake.openAnswer = ['/a', '/b'];
    await api.addFolder();
    fake.openAnswer = '/n/';
    expect((await api.addFolder())[0].path).toBe('/n');
    expect(fake.invokes).toEqual([
      ['get_trees', {}],
      ['get_trees', {}],
      ['add_root', { request: { folderPath: '/n/' } }],
    ]);
  });

  it('mapRemoteWorkspaces still lists the workspaces when cancelled; mapRemoteWorkspace sends nothing', async () => {
    const { fake, api } = desktop();
    fake.answers.get_remote_workspaces = [{ id: 'w', name: 'W', localPath: null }];
    expect(await api.mapRemoteWorkspaces()).toHaveLength(1);
    expect(await api.mapRemoteWorkspace('w')).toBeNull();
    fake.openAnswer = '/base/';
    fake.answers.map_remote_workspace = [];
    await api.mapRemoteWorkspace('w');
    expect(fake.invokes).toEqual([
      ['get_remote_workspaces', {}],
      ['map_remote_workspace', { request: { workspaceId: 'w', basePath: '/base' } }],
    ]);
  });

  it('saveSyncDebugLog answers false when cancelled and writes the chosen file otherwise', async () => {
    const { fake, api } = desktop();
    expect(await api.saveSyncDebugLog('log', 'kestova.log')).toBe(false);
    fake.saveAnswer = '/tmp/k.log';
    fake.answers.save_sync_debug_log = true;
    expect(await api.saveSyncDebugLog('log', 'kestova.log')).toBe(true);
    expect(fake.invokes).toEqual([['save_sync_debug_log', { request: { filePath: '/tmp/k.log', content: 'log' } }]]);
  });

  it('selectAttachmentFile names the chosen files in order and sends no command', async () => {
    const { fake, api } = desktop();
    const open = vi.spyOn(fake.bridge.dialog, 'open');
    expect(await api.selectAttachmentFile('image')).toEqual([]);
    fake.openAnswer = ['/x/b.png', 'C:\\y\\a.gif'];
    expect(await api.selectAttachmentFile('other')).toEqual([
      { path: '/x/b.png', name: 'b.png' },
      { path: 'C:\\y\\a.gif', name: 'a.gif' },
    ]);
    expect(open.mock.calls[0][0].filters?.[0]).toEqual({
      name: 'Images',
      extensions: ['apng', 'avif', 'gif', 'jpg', 'jpeg', 'png', 'svg', 'webp'],
    });
    expect(open.mock.calls[1][0].filters).toBeUndefined();
    expect(fake.invokes).toEqual([]);
  });
});

describe('desktop operations', () => {
  it.each([
    ['https://example.com', true],
    ['HTTPS://EXAMPLE.COM', true],
    ['mailto:a@b.c', true],
    ['tel:123', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
  ])('openExternalUrl(%j) answers %j', async (url, opened) => {
    const { fake, api } = desktop();
    expect(await api.openExternalUrl(url)).toBe(opened);
    expect(fake.windowCalls).toEqual(opened ? [`openUrl(${JSON.stringify(url)})`] : []);
  });

  it('showAttachmentInFolder reveals the resolved file', async () => {
    const { fake, api } = desktop();
    fake.answers.resolve_attachment_path = '/n/images/p.png';
    expect(await api.showAttachmentInFolder('/n/a.md', 'images/p.png')).toBe(true);
    expect(fake.windowCalls).toEqual(['revealItemInDir("/n/images/p.png")']);
  });
});

describe('event subscriptions', () => {
  it('passes payloads, or the whole record where the event has none', async () => {
    const { fake, api } = desktop();
    const seen: unknown[] = [];
    api.onSyncDebug((line) => seen.push(line));
    api.onFolderTreeChanged((record) => seen.push(record));
    api.onAppLocaleSelected!((code) => seen.push(code));
    await settle();
    fake.emit('notes:sync-debug', '[10:00:00] hello');
    fake.emit('notes:folder-tree-changed', null);
    fake.emit('notes:set-app-locale', 'ja');
    expect(seen).toEqual(['[10:00:00] hello', { event: 'notes:folder-tree-changed', payload: null }, 'ja']);
  });

  it('cancels only once registration has completed', async () => {
    const { fake, api } = desktop();
    const seen: string[] = [];
    const early = api.onSyncProgress((line) => seen.push(`early ${line}`));
    early();
    const late = api.onSyncActivity((line) => seen.push(`late ${line}`));
    await settle();
    late();
    fake.emit('notes:sync-progress', 'a');
    fake.emit('notes:sync-activity', 'b');
    expect(seen).toEqual(['early a']);
  });
});

describe('file drag-and-drop bridge', () => {
  const file = (name: string) => new File(['x'], name);

  it('raises DOM events with CSS-pixel coordinates', async () => {
    const { fake, win } = desktop();
    fake.scale = 2;
    const events: unknown[] = [];
    win.addEventListener(NATIVE_FILE_DRAG_EVENT, (event) => events.push((event as CustomEvent).detail));
    win.addEventListener(NATIVE_FILE_DROP_EVENT, (event) => events.push((event as CustomEvent).detail));
    fake.drag({ type: 'enter', paths: ['/a/x.md'], position: { x: 100, y: 40 } });
    await settle();
    fake.drag({ type: 'drop', paths: ['/a/x.md'], position: { x: 200, y: 80 } });
    await settle();
    fake.drag({ type: 'leave' });
    expect(events).toEqual([
      { type: 'enter', clientX: 50, clientY: 20 },
      { paths: ['/a/x.md'], clientX: 100, clientY: 40 },
      { type: 'leave' },
    ]);
  });

  it('gives files of the same name the native paths in drag order, and the same path again', async () => {
    const { fake, api } = desktop();
    fake.drag({ type: 'drop', paths: ['/a/same.md', '/b/same.md', '/c/other.png'], position: { x: 0, y: 0 } });
    const first = file('same.md');
    const second = file('same.md');
    expect([api.droppedFilePath(first), api.droppedFilePath(second), api.droppedFilePath(first)]).toEqual([
      '/a/same.md',
      '/b/same.md',
      '/a/same.md',
    ]);
    expect(api.droppedFilePath(file('other.png'))).toBe('/c/other.png');
    expect(api.droppedFilePath(file('unknown.md'))).toBe('');
  });

  it('forgets the drag on leave', async () => {
    const { fake, api } = desktop();
    fake.drag({ type: 'enter', paths: ['/a/x.md'], position: { x: 0, y: 0 } });
    fake.drag({ type: 'leave' });
    expect(api.droppedFilePath(file('x.md'))).toBe('');
  });
});
