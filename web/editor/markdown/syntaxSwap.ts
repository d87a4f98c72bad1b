/**
 * The reader plug-ins that leave syntax out of a read (addressGate.ts, tableGate.ts) swap syntax
 * extensions in the processor's own list for the one read and put them back after it, whatever
 * the read does: the list is the processor's, shared by every read.
 */

import type { Extension as SyntaxExtension } from 'micromark-util-types';

/** What a remark plug-in sees of its processor. */
export interface Processor {
  parser?: ((document: string, file: unknown) => unknown) | undefined;
  data(key: string): unknown;
}

/** The processor's syntax extensions, the list itself. */
export function syntaxExtensions(processor: Processor): SyntaxExtension[] {
  return (processor.data('micromarkExtensions') ?? []) as SyntaxExtension[];
}

/**
 * Answers `read()` with each extension of `syntax` for which `swap` answers another replaced by
 * it meanwhile (in its place); `swap` answers null to keep an extension.
 */
export function readSwapped<T>(syntax: SyntaxExtension[], swap: (extension: SyntaxExtension) => SyntaxExtension | null, read: () => T): T {
  const swapped = new Map<number, SyntaxExtension>();
  syntax.forEach((extension, at) => {
    const other = swap(extension);
    if (other) {
      swapped.set(at, extension);
      syntax[at] = other;
    }
  });
  try {
    return read();
  } finally {
    for (const [at, extension] of swapped) syntax[at] = extension;
  }
}
