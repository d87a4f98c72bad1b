/**
 * The table syntax is tried at the start of every line of flow, each line of a paragraph
 * included, where it reads the whole line as a possible header row: a few per cent of the time
 * taken to read a note without tables. A table needs a "|" or a colon beside a dash (":-" or
 * "-:") in its delimiter row: without a "|" its only cell takes an alignment colon for the row to
 * count as a delimiter row (else it is a thematic break or a heading's underline). So a read of a
 * text with none of these leaves the construct out: where it is tried, it can only fail, and a
 * failed try leaves no trace in what is read.
 */

import { gfm } from 'micromark-extension-gfm';
import type { Construct, ConstructRecord, Extension as SyntaxExtension } from 'micromark-util-types';

import { readSwapped, syntaxExtensions, type Processor } from './syntaxSwap';

/** Whether `text` holds what every table's delimiter row holds. */
export function tableMayStart(text: string): boolean {
  return text.includes('|') || text.includes(':-') || text.includes('-:');
}

/** The tokenizer of the library's table construct, shared by every copy of its syntax extension. */
const tableTokenizer = (() => {
  const entries = Object.values(gfm().flow ?? {}).flatMap((entry) => (Array.isArray(entry) ? entry : [entry]) as Array<Construct | undefined>);
  const construct = entries.find((candidate) => candidate?.name === 'table');
  if (!construct) throw new Error('The GFM syntax has no "table" construct');
  return construct.tokenize;
})();

const isTable = (construct: Construct | undefined) => construct?.tokenize === tableTokenizer;

/** `extension` without the table construct, every other one in its place. */
export function withoutTable(extension: SyntaxExtension): SyntaxExtension {
  const flow: ConstructRecord = {};
  for (const [code, entry] of Object.entries(extension.flow ?? {})) {
    const kept = (Array.isArray(entry) ? entry : [entry]).filter((construct): construct is Construct => construct !== undefined && !isTable(construct));
    if (kept.length > 0) flow[code as unknown as number] = kept;
  }
  return { ...extension, flow };
}

/** Each syntax extension met without its table construct, or null when it has none. */
const untabled = new WeakMap<SyntaxExtension, SyntaxExtension | null>();

function untabledOf(extension: SyntaxExtension): SyntaxExtension | null {
  let result = untabled.get(extension);
  if (result === undefined) {
    const holds = Object.values(extension.flow ?? {}).some((entry) => (Array.isArray(entry) ? entry : [entry]).some(isTable));
    result = holds ? withoutTable(extension) : null;
    untabled.set(extension, result);
  }
  return result;
}

/**
 * The remark plug-in: each read of the processor (the editor's, a paste's and the headless
 * engine's alike) of a text that cannot hold a table sees the syntax without the table construct.
 * Install it after remark's reader; the extensions are looked up at each read, so plug-ins that
 * add them may come before or after.
 */
export function remarkGateTables(this: Processor): void {
  const read = this.parser;
  if (!read) return;
  this.parser = (document, file) =>
    tableMayStart(document) ? read(document, file) : readSwapped(syntaxExtensions(this), untabledOf, () => read(document, file));
}
