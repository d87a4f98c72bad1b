/**
 * Reading a note into the visual editor's document (`vitest bench`): the two notes the note-opening
 * benchmark of the built app opens (bench/notes.mjs, about 40 KB and 3 KB), and the large one with
 * a mail address and a "www." address in its last paragraph, which bring back every bare-address
 * construct of the tokenizer.
 */
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';

import { bench, describe } from 'vitest';

import { createMarkdownEngine } from './engine';

/**
 * The app benchmark's note (bench/notes.mjs): it lies outside the page, whose files may not
 * import it, so node writes it out. The page's benchmarks run from web/.
 */
function benchNote(title: string, bytes: number, last: string): string {
  const notes = resolve(process.cwd(), '../bench/notes.mjs');
  const script = `const { noteText } = await import(process.argv[1]); process.stdout.write(noteText(...JSON.parse(process.argv[2])));`;
  return execFileSync(process.execPath, ['--input-type=module', '-e', script, notes, JSON.stringify([title, bytes, last])], { encoding: 'utf8' });
}

const engine = await createMarkdownEngine();

const large = benchNote('Large note', 40 * 1024, 'The last line of the large note.');
const small = benchNote('Small note', 3 * 1024, 'The last line of the small note.');
const addressed = `${large}\nWrite to someone@example.com or see www.example.com.\n`;

const OPTIONS = { warmupIterations: 20, warmupTime: 1000, time: 3000 };

describe('reading a note', () => {
  bench('40 KB', () => void engine.parse(large), OPTIONS);
  bench('40 KB with a mail and a www address', () => void engine.parse(addressed), OPTIONS);
  bench('3 KB', () => void engine.parse(small), OPTIONS);
});
