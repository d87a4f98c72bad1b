import { de } from './de';
import { en, type MessageTable } from './en';
import { ja } from './ja';
import { zhCN } from './zh-cn';
import { zhHK } from './zh-hk';

/** The interface languages, in the order of the locale picker. */
export const LOCALE_CODES = ['en', 'de', 'zh-CN', 'zh-HK', 'ja'] as const;

export type LocaleCode = (typeof LOCALE_CODES)[number];

export interface LocaleInfo {
  /** The language's own name. */
  label: string;
  flag: string;
  direction: 'ltr' | 'rtl';
  /** Tag for date formatting and for choosing release notes. */
  intlLocale: string;
}

export const LOCALES: Readonly<Record<LocaleCode, LocaleInfo>> = {
  en: { label: 'English', flag: '🇺🇸', direction: 'ltr', intlLocale: 'en-US' },
  de: { label: 'Deutsch', flag: '🇩🇪', direction: 'ltr', intlLocale: 'de-DE' },
  'zh-CN': { label: '简体中文', flag: '🇨🇳', direction: 'ltr', intlLocale: 'zh-CN' },
  'zh-HK': { label: '繁體中文（香港）', flag: '🇭🇰', direction: 'ltr', intlLocale: 'zh-HK' },
  ja: { label: '日本語', flag: '🇯🇵', direction: 'ltr', intlLocale: 'ja-JP' },
};

/** Each language's text table. */
export const MESSAGE_TABLES: Readonly<Record<LocaleCode, MessageTable>> = {
  en,
  de,
  'zh-CN': zhCN,
  'zh-HK': zhHK,
  ja,
};

const STAR = 'M0,-1L0.588,0.809L-0.951,-0.309L0.951,-0.309L-0.588,0.809Z';

/**
 * A small flag picture per language (SVG markup, 30 × 20 view box) for the locale picker; the
 * emoji flags do not render everywhere.
 */
export const LOCALE_FLAG_SVG: Readonly<Record<LocaleCode, string>> = {
  en:
    '<svg viewBox="0 0 30 20" aria-hidden="true"><rect width="30" height="20" fill="#fff"/>' +
    Array.from({ length: 7 }, (_, i) => `<rect y="${(i * 40) / 13}" width="30" height="${20 / 13}" fill="#b22234"/>`).join('') +
    '<rect width="12" height="10.77" fill="#3c3b6e"/></svg>',
  de:
    '<svg viewBox="0 0 30 20" aria-hidden="true"><rect width="30" height="20" fill="#ffce00"/>' +
    '<rect width="30" height="13.33" fill="#dd0000"/><rect width="30" height="6.67" fill="#000"/></svg>',
  'zh-CN':
    '<svg viewBox="0 0 30 20" aria-hidden="true"><rect width="30" height="20" fill="#ee1c25"/>' +
    `<path d="${STAR}" transform="translate(5 5) scale(3)" fill="#ffff00"/>` +
    [
      [10, 2],
      [12, 4],
      [12, 7],
      [10, 9],
    ]
      .map(([x, y]) => `<path d="${STAR}" transform="translate(${x} ${y}) scale(1)" fill="#ffff00"/>`)
      .join('') +
    '</svg>',
  'zh-HK':
    '<svg viewBox="0 0 30 20" aria-hidden="true"><rect width="30" height="20" fill="#de2910"/>' +
    [0, 72, 144, 216, 288]
      .map((angle) => `<ellipse cx="15" cy="7" rx="2" ry="3" transform="rotate(${angle} 15 10)" fill="#fff"/>`)
      .join('') +
    '</svg>',
  ja:
    '<svg viewBox="0 0 30 20" aria-hidden="true"><rect width="30" height="20" fill="#fff"/>' +
    '<circle cx="15" cy="10" r="6" fill="#bc002d"/></svg>',
};
