import { describe, expect, it } from 'vitest';
import { chooseApi } from './api/choose';
import { errorMessage, escapeHtml } from './text';
import { fakeApi, fakeBridge, pageWindow } from './testing';

it('escapes the five markup characters', () => {
  expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe(
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;',
  );
});

describe('errorMessage', () => {
  it.each([
    [new Error('Disk full.'), 'Disk full.'],
    [new Error(''), 'Unknown error.'],
    ['  Path is outside the configured folders. ', '  Path is outside the configured folders. '],
    ['   ', 'Unknown error.'],
    [null, 'Unknown error.'],
    [{ message: 42 }, 'Unknown error.'],
    [42, 'Unknown error.'],
  ])('%j gives %j', (error, expected) => {
    expect(errorMessage(error)).toBe(expected);
  });
});

describe('chooseApi', () => {
  it('prefers the host object, then the desktop bridge, then the fallback', async () => {
    const host = fakeApi().api;
    const bridge = fakeBridge();
    expect(chooseApi(pageWindow({ api: host, bridge: bridge.bridge }))).toBe(host);
    const desktop = chooseApi(pageWindow({ bridge: bridge.bridge }));
    expect(desktop.setNativeMenuLocale).toBeTypeOf('function');
    await desktop.getLaunchMode();
    expect(bridge.invokes).toEqual([['get_launch_mode', {}]]);
    expect(chooseApi(pageWindow()).setNativeMenuLocale).toBeUndefined();
  });
});
