export { en, type MessageKey, type MessageTable } from './en';
export { LOCALE_CODES, LOCALES, LOCALE_FLAG_SVG, MESSAGE_TABLES, type LocaleCode, type LocaleInfo } from './locales';
export {
  applyDocumentLocale,
  formatDateTime,
  formatShortDate,
  intlLocaleOf,
  isLocale,
  translate,
  type TranslateParams,
} from './translate';
