import { describe, expect, it } from 'vitest';
import { fakeApi, fakeBridge, pageWindow } from '../testing';
import { chooseApi } from './choose';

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
