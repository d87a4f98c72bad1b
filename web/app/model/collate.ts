/**
 * Text comparison for every sorted list of the lanes: locale-aware, blind to case and accents,
 * and runs of digits compared by value ("Note 2" before "Note 10").
 */
const collators = new Map<string, Intl.Collator>();

function collatorFor(locale: string | undefined): Intl.Collator {
  const key = locale ?? '';
  let collator = collators.get(key);
  if (!collator) {
    collator = new Intl.Collator(locale, { sensitivity: 'base', numeric: true });
    collators.set(key, collator);
  }
  return collator;
}

/** Negative, zero or positive as `a` sorts before, with or after `b`. */
export function compareText(a: string, b: string, locale?: string): number {
  return collatorFor(locale).compare(a, b);
}
