import { en, type MessageKey } from './en';
import { LOCALE_CODES, LOCALES, MESSAGE_TABLES, type LocaleCode } from './locales';

/** Parameters that fill `{name}` placeholders; values are turned into text. */
export type TranslateParams = Record<string, unknown>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** True when `value` is one of the five locale codes. */
export function isLocale(value: unknown): value is LocaleCode {
  return typeof value === 'string' && (LOCALE_CODES as readonly string[]).includes(value);
}

/**
 * The text of `key` in `locale`, else the English text. Each `{name}` whose name is an own key of
 * `params` is replaced by that value as text; a placeholder without a parameter stays as it is.
 */
export function translate(locale: LocaleCode, key: MessageKey, params?: TranslateParams): string {
  const text = MESSAGE_TABLES[locale]?.[key] ?? en[key] ?? key;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (placeholder, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : placeholder,
  );
}

/** Sets the document root's language and text direction for `locale`. */
export function applyDocumentLocale(doc: Document, locale: LocaleCode): void {
  doc.documentElement.setAttribute('lang', locale);
  doc.documentElement.setAttribute('dir', LOCALES[locale].direction);
}

/** The Intl tag of a locale (date formatting, release notes). */
export function intlLocaleOf(locale: LocaleCode): string {
  return LOCALES[locale].intlLocale;
}

/** Two-digit day and month and the full year, in `intlLocale`'s form ("05.03.2025" by default). */
export function formatShortDate(timeMs: number, intlLocale = 'de-DE'): string {
  return new Intl.DateTimeFormat(intlLocale, { day: '2-digit', month: '2-digit', year: 'numeric' }).format(
    new Date(timeMs),
  );
}

/**
 * The formats of `formatDateTime` by locale, each made when first used: making one has the engine
 * load locale data, and a list of dates would make one per date.
 */
const dateTimeFormats = new Map<string, Intl.DateTimeFormat>();

/** Day, full month name, full year and a 24-hour hh:mm time, in `intlLocale`'s form. */
export function formatDateTime(timeMs: number, intlLocale = 'en-US'): string {
  let format = dateTimeFormats.get(intlLocale);
  if (!format) {
    format = new Intl.DateTimeFormat(intlLocale, {
      day: 'numeric',
      month: 'long',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    });
    dateTimeFormats.set(intlLocale, format);
  }
  return format.format(new Date(timeMs));
}
