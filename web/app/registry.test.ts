import { describe, expect, it } from 'vitest';
import { mergeFeatures } from './registry';
import { createPageState } from './state';
import type { Page } from './types';

const page = {} as Page;

describe('feature registry', () => {
  it('runs every feature’s reaction to an event and every binder, in registration order', () => {
    const ran: string[] = [];
    const features = mergeFeatures(
      { name: 'library', events: { noteFileChanged: () => ran.push('library') }, bind: { page: () => ran.push('bind library') } },
      { name: 'editor', events: { noteFileChanged: () => ran.push('editor') }, bind: { page: () => ran.push('bind editor') } },
    );
    features.events.noteFileChanged(page, { path: '/a.md' } as never);
    features.bind.page(page, {} as HTMLElement);
    expect(ran).toEqual(['library', 'editor', 'bind library', 'bind editor']);
  });

  it('replaces a default reaction with the registered one', () => {
    const features = mergeFeatures({ name: 'config', events: { openSettings: () => {} } });
    const state = createPageState();
    features.events.openSettings({ state } as unknown as Page);
    expect(state.frame.settingsDialog.open).toBe(false);
  });

  it('lets one feature own a view and refuses a second owner', () => {
    const tree = () => '<ul></ul>';
    expect(mergeFeatures({ name: 'library', views: { tree } }).views.tree).toBe(tree);
    expect(() => mergeFeatures({ name: 'library', views: { tree } }, { name: 'board', views: { tree } })).toThrow(
      'views.tree is registered by both library and board.',
    );
  });

  it('keeps the defaults where nothing is registered', () => {
    const features = mergeFeatures({ name: 'sync' });
    expect(features.views.list({} as never)).toBe('');
  });
});
