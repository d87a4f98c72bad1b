/**
 * Bare addresses ("see www.x.org", "https://x.org", "me@x.org") become links in the text only
 * where the note holds what starts one: an "@" for a mail address, "www." for a web address
 * without a scheme, "http://" or "https://" for one with it, in any case. Their syntax is tried
 * at nearly every letter of a note (the mail address at each letter, digit and "+-._", looking
 * back over the tokens read so far each time), which was about a quarter of the time taken to
 * read a note that has none. So each read leaves out the constructs and the tree pass whose start
 * the text lacks; what is read does not change.
 */

import type { Extension as TreeExtension, Transform } from 'mdast-util-from-markdown';
import { gfmAutolinkLiteralFromMarkdown } from 'mdast-util-gfm-autolink-literal';
import { gfmAutolinkLiteral } from 'micromark-extension-gfm-autolink-literal';
import type { Construct, ConstructRecord, Extension as SyntaxExtension } from 'micromark-util-types';

import { readSwapped, syntaxExtensions, type Processor } from './syntaxSwap';

/** The three kinds of bare address, each with what its text must hold to make one. */
const KINDS = [
  { name: 'emailAutolink', occurs: (text: string) => text.includes('@') },
  { name: 'wwwAutolink', occurs: (text: string) => /www\./i.test(text) },
  { name: 'protocolAutolink', occurs: (text: string) => /https?:\/\//i.test(text) },
] as const;

/** The kinds of bare address `text` can hold, as a bit per entry of `KINDS`. */
export function addressKinds(text: string): number {
  return KINDS.reduce((kinds, kind, bit) => (kind.occurs(text) ? kinds | (1 << bit) : kinds), 0);
}

const ALL_KINDS = (1 << KINDS.length) - 1;

/** The library's own construct of each kind, taken from its syntax extension, by kind's bit. */
const constructs: Construct[] = (() => {
  const found = new Map<string, Construct>();
  for (const entry of Object.values(gfmAutolinkLiteral().text ?? {})) {
    for (const construct of Array.isArray(entry) ? entry : [entry]) {
      if (construct?.name) found.set(construct.name, construct);
    }
  }
  return KINDS.map((kind) => {
    const construct = found.get(kind.name);
    if (!construct) throw new Error(`The bare address syntax has no "${kind.name}" construct`);
    return construct;
  });
})();

/** The library's pass that finds bare addresses in the syntax tree's texts. */
const addressTransform: Transform = (() => {
  const transform = gfmAutolinkLiteralFromMarkdown().transforms?.[0];
  if (!transform) throw new Error('The bare address tree extension has no pass');
  return transform;
})();

/** `extension` without the constructs of the kinds not in `kinds`, every other one in its place. */
export function withAddressKinds(extension: SyntaxExtension, kinds: number): SyntaxExtension {
  const left = new Set(constructs.filter((_, bit) => !(kinds & (1 << bit))));
  const text: ConstructRecord = {};
  for (const [code, entry] of Object.entries(extension.text ?? {})) {
    const kept = (Array.isArray(entry) ? entry : [entry]).filter((construct): construct is Construct => construct !== undefined && !left.has(construct));
    if (kept.length > 0) text[code as unknown as number] = kept;
  }
  return { ...extension, text };
}

/** The pieces of each GFM extension in use, by its kinds (made once per extension and kinds). */
const gatedSyntax = new WeakMap<SyntaxExtension, Map<number, SyntaxExtension>>();

function syntaxFor(extension: SyntaxExtension, kinds: number): SyntaxExtension {
  let byKinds = gatedSyntax.get(extension);
  if (!byKinds) gatedSyntax.set(extension, (byKinds = new Map()));
  let gated = byKinds.get(kinds);
  if (!gated) byKinds.set(kinds, (gated = withAddressKinds(extension, kinds)));
  return gated;
}

interface TreeNode {
  type: string;
  value?: string;
  children?: TreeNode[];
}

/** Whether a text of the tree holds the start of a bare address (the pass looks at texts only). */
function treeHoldsAddress(node: TreeNode): boolean {
  if (node.type === 'text') return node.value !== undefined && (node.value.includes('@') || /www\.|https?:\/\//i.test(node.value));
  return node.children?.some(treeHoldsAddress) ?? false;
}

/**
 * The library's pass, run only on trees that have a text with an address's start: the texts are
 * the source with escapes and character references read, so the source alone cannot tell.
 */
const gatedAddressTransform: Transform = (tree) => (treeHoldsAddress(tree as TreeNode) ? addressTransform(tree) : undefined);

/** Tree extensions as remark keeps them: an extension or a list of them. */
type TreeExtensions = Array<TreeExtension | TreeExtensions>;

/** Puts the gated pass in the library's place, in the lists themselves (nested lists kept nested). */
function gateTreeExtensions(list: TreeExtensions): void {
  list.forEach((extension, at) => {
    if (Array.isArray(extension)) gateTreeExtensions(extension);
    else if (extension.transforms?.includes(addressTransform)) {
      list[at] = { ...extension, transforms: extension.transforms.map((transform) => (transform === addressTransform ? gatedAddressTransform : transform)) };
    }
  });
}

/** Whether each syntax extension met holds the bare addresses' syntax. */
const holdsAddresses = new WeakMap<SyntaxExtension, boolean>();

function holdsAddressSyntax(extension: SyntaxExtension): boolean {
  let holds = holdsAddresses.get(extension);
  if (holds === undefined) {
    holds = Object.values(extension.text ?? {}).some((entry) => (Array.isArray(entry) ? entry : [entry]).includes(constructs[0]!));
    holdsAddresses.set(extension, holds);
  }
  return holds;
}

/**
 * The remark plug-in: each read of the processor (the editor's, a paste's and the headless
 * engine's alike) sees the GFM syntax without the bare-address constructs its text cannot hold,
 * and the tree pass only where a text could hold one. Install it after remark's reader; the
 * extensions are looked up at each read, so plug-ins that add them may come before or after.
 */
export function remarkGateAddresses(this: Processor): void {
  const read = this.parser;
  if (!read) return;
  this.parser = (document, file) => {
    gateTreeExtensions((this.data('fromMarkdownExtensions') ?? []) as TreeExtensions);
    const kinds = addressKinds(document);
    if (kinds === ALL_KINDS) return read(document, file);
    return readSwapped(syntaxExtensions(this), (extension) => (holdsAddressSyntax(extension) ? syntaxFor(extension, kinds) : null), () => read(document, file));
  };
}
