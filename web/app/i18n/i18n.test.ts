import { describe, expect, it } from 'vitest';
import { en, type MessageKey } from './en';
import { LOCALE_CODES, MESSAGE_TABLES } from './locales';
import { applyDocumentLocale, formatDateTime, formatShortDate, isLocale, translate } from './translate';
import { pageWindow } from '../testing';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();

describe('translate', () => {
  it('fills placeholders from own parameters only and leaves the others', () => {
    expect(translate('en', 'files.searchMinimum', { count: 3 })).toBe('Type at least 3 characters');
    expect(translate('en', 'files.searchMinimum')).toBe('Type at least {count} characters');
    expect(translate('en', 'files.searchMinimum', { other: 1 })).toBe('Type at least {count} characters');
    expect(translate('en', 'files.searchMinimum', Object.create({ count: 9 }))).toBe('Type at least {count} characters');
    expect(translate('en', 'editor.saved', { count: 3 })).toBe('Saved');
  });

  it('uses the language text and falls back to English', () => {
    expect(translate('de', 'common.add')).toBe('Hinzufügen');
    expect(translate('ja', 'remote.adding', { name: 'Work' })).toBe('「Work」をこのコンピュータに追加中');
    // Every table is complete, so take a key out for a moment to reach the fallback.
    const table = MESSAGE_TABLES.de;
    const german = table['common.close'];
    delete table['common.close'];
    try {
      expect(translate('de', 'common.close')).toBe('Close');
    } finally {
      table['common.close'] = german;
    }
  });

  it('knows exactly the five locales', () => {
    expect(['en', 'de', 'zh-CN', 'zh-HK', 'ja', 'zh-TW', 'fr', 'EN', null].map(isLocale)).toEqual([
      true, true, true, true, true, false, false, false, false,
    ]);
  });
});

describe('message tables', () => {
  it('has placeholders in the English texts only where expected', () => {
    const withPlaceholders = Object.entries(en)
      .filter(([, text]) => placeholders(text).length > 0)
      .map(([key, text]) => `${key}:${placeholders(text).join(',')}`);
    expect(withPlaceholders).toEqual([
      'files.searchMinimum:count',
      'files.containsFiles:list',
      'files.images:count',
      'files.audio:count',
      'files.otherFiles:count',
      'releaseNotes.title:version',
      'sync.minutes:count',
      'sync.pendingMany:count',
      'sync.notSynced:item,reason',
      'remote.adding:name',
    ]);
  });

  it.each(LOCALE_CODES.filter((code) => code !== 'en'))('%s texts carry the English placeholders', (code) => {
    for (const [key, text] of Object.entries(MESSAGE_TABLES[code])) {
      expect(placeholders(text!), key).toEqual(placeholders(en[key as MessageKey]));
    }
  });

  it.each(LOCALE_CODES)('%s holds exactly the English keys', (code) => {
    expect(Object.keys(MESSAGE_TABLES[code]).sort()).toEqual(Object.keys(en).sort());
  });
});

describe('locale helpers', () => {
  it('sets the document language and direction', () => {
    const win = pageWindow();
    applyDocumentLocale(win.document, 'zh-HK');
    expect(win.document.documentElement.getAttribute('lang')).toBe('zh-HK');
    expect(win.document.documentElement.getAttribute('dir')).toBe('ltr');
  });

  it('formats short dates in German form by default and in the language form when asked', () => {
    const march5 = new Date(2025, 2, 5, 12, 0).getTime();
    expect(formatShortDate(march5)).toBe('05.03.2025');
    expect(formatShortDate(march5, 'en-US')).toBe('03/05/2025');
    expect(formatDateTime(new Date(2025, 2, 5, 9, 7).getTime())).toMatch(/^March 5, 2025.*09:07$/);
  });
});
