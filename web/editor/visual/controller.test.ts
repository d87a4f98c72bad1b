import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { PageState } from '../../app/state';
import { testState } from '../../app/testing';
import { createVisualController, HANDLE_VISIBILITY_MS, type VisualHost } from './controller';
import * as realConversions from '../conversion';
import type { EngineOptions, VisualEngine } from './crepe';
import { registerVisualPlugin, TEST_clearVisualPlugins } from './plugins';

/** The real conversions, with a stand-in Apple Notes converter: HTML naming the Cocoa writer converts. */
const conversions = {
  ...realConversions,
  appleHtmlToMarkdown: (html: string) => (html.includes('Cocoa HTML Writer') ? '# Pasted\n\n- a' : null),
};


const NOTE = '/w/A.md';

/**
 * A stand-in for the Milkdown engine: its document is a Markdown string; `type` is the user
 * typing (a change after a user action), `normalise` the library rewriting the note on its own.
 */
class FakeEngine implements VisualEngine {
  readonly editor = {} as VisualEngine['editor'];
  doc: string;
  edited = false;
  replaced: string[] = [];
  destroyed = false;
  focused = false;
  /** The note's parts still to come (a long note). */
  rest: string[];
  constructor(readonly options: EngineOptions) {
    this.doc = options.markdown;
    this.rest = [...(options.rest ?? [])];
    if (options.readAtOnce) {
      this.doc += this.rest.join('');
      this.rest = [];
      if (options.rest?.length) setTimeout(() => options.loaded?.(), 0);
    }
    options.host.innerHTML = '<div class="milkdown"><div class="ProseMirror" contenteditable="true"></div></div>';
  }
  surface = () => this.options.host.querySelector<HTMLElement>('.ProseMirror');
  loading = () => this.rest.length > 0;
  /** The parts still to come were read by `readRest` (not shown yet). */
  restRead = false;
  /** The whole document was asked for while parts were not read yet: the engine reads them then and there. */
  readsAtOnce = 0;
  /** `readRest` fails (a part cannot be read). */
  restUnreadable = false;
  /** What reads the whole document reads the parts still to come, without showing them. */
  private whole() {
    if (this.rest.length > 0 && !this.restRead) this.readsAtOnce += 1;
    return this.doc + this.rest.join('');
  }
  markdown = () => this.whole();
  /** Strings compare by value: the document is "the same" while its text is. */
  document = () => this.whole() as unknown as ReturnType<VisualEngine['document']>;
  holdOpening = () => {};
  /** Reads one part per task. */
  readRest = async () => {
    for (let index = 0; index < this.rest.length; index += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    if (this.restUnreadable) throw new Error('unreadable');
    this.restRead = true;
  };
  /** The next part comes in; the last brings `loaded`. */
  appendPart() {
    this.doc += this.rest.shift();
    if (this.rest.length === 0) this.options.loaded?.();
  }
  /** Two steps a run, so that a settle takes more than one slice when the clock is slowed. */
  *markdownSteps(doc: unknown) {
    yield;
    yield;
    return doc as string;
  }
  codeBlockTexts = () => [];
  codeBlockTextsOf = () => [];
  serialize = (doc: unknown) => doc as string;
  /** The stand-in's blocks cannot be placed in the note: the whole document is written. */
  readBlocks = () => null;
  leadingMarkdown = () => this.doc.split('\n\n')[0]!;
  userEdited = () => this.edited;
  fromHistory = false;
  lastChangeFromHistory = () => this.fromHistory;
  insertMarkdown(markdown: string) {
    this.doc = `${this.doc.trimEnd()}\n\n${markdown}\n`;
    return true;
  }
  replaceDocument(markdown: string, _keep: boolean, marker?: { text: string; offsets: { anchor: number; head: number } | null }) {
    this.doc = markdown;
    this.replaced.push(markdown);
    if (marker && this.doc.includes(marker.text)) {
      this.doc = this.doc.replace(marker.text, '');
      this.dropped.push([marker.text, marker.offsets]);
    }
  }
  applyEditable = () => {};
  hasFocus = () => this.focused;
  selected: Array<[number, number]> = [];
  selection = () => ({ anchor: 3, head: 5 });
  select = (anchor: number, head: number) => {
    this.selected.push([anchor, head]);
  };
  focus = () => {
    this.focused = true;
  };
  removeInvisibleRuns = () => false;
  /** The caret stands one character after a marker in the document. */
  offsetsAfter = (marker: string) => (this.doc.includes(marker) ? { anchor: 1, head: 1 } : null);
  dropped: Array<[string, { anchor: number; head: number } | null]> = [];
  dropMarker = (marker: string, offsets: { anchor: number; head: number } | null) => {
    if (!this.doc.includes(marker)) return false;
    this.doc = this.doc.replace(marker, '');
    this.dropped.push([marker, offsets]);
    this.options.changed?.();
    return true;
  };
  placeCaretAt = () => true;
  destroy = async () => {
    this.destroyed = true;
  };
  /** The user acts (key press) and changes the document. */
  type(markdown: string) {
    this.options.host.dispatchEvent(new Event('keydown'));
    this.edited = this.options.userActed() || this.edited;
    this.doc = markdown;
    this.options.changed?.();
    this.options.host.dispatchEvent(new Event('input'));
  }
  /** The program edits the document (an image or card removed): no input event, no user action. */
  programEdit(markdown: string) {
    this.doc = markdown;
    this.options.changed?.();
  }
  /** The library reports its Markdown (200 ms after the last change). */
  report() {
    this.options.onReport();
  }
}
function setup(content = '# A\n\ntext\n', engineFails = false) {
  document.body.innerHTML = '<section class="lane-editor"><textarea id="markdown-source"></textarea><div class="block-preview"></div></section>';
  const state = testState({ note: { path: NOTE, text: content } });
  const engines: FakeEngine[] = [];
  const commits: string[] = [];
  /** Where each commit said its text changed. */
  const ranges: unknown[] = [];
  /** The `scheduleSave` of every edit the editor kept as pending. */
  const pending: boolean[] = [];
  /** The leading text of every edit the editor kept as pending. */
  const titles: string[] = [];
  const opened: string[] = [];
  const mounted: string[] = [];
  /** `ahead()` at each change the editor told the host of. */
  const changes: boolean[] = [];
  let gate: Promise<void> = Promise.resolve();
  let loadedPath = NOTE;
  const host: VisualHost = {
    state,
    win: window,
    pane: () => document.querySelector('.block-preview'),
    rawField: () => document.querySelector('#markdown-source'),
    loadedPath: () => loadedPath,
    isEditable: () => true,
    commitEdit: (text, changed) => {
      commits.push(text);
      ranges.push(changed);
      state.note.text = text;
    },
    editPending: (scheduleSave, leadingText) => {
      pending.push(scheduleSave);
      titles.push(leadingText);
    },
    loadEngine: async () => {
      await gate;
      return {
        conversions,
        createVisualEngine: async (options: EngineOptions) => {
          if (engineFails) throw new Error('no editor today');
          const engine = new FakeEngine(options);
          engines.push(engine);
          return engine;
        },
      };
    },
    modifiedDateMarkup: () => '',
    focusNoteList: () => {},
    openExternal: (url) => opened.push(url),
    pickFile: () => {},
    mounted: (outcome) => mounted.push(outcome),
    documentChanged: () => changes.push(visual.ahead()),
  };
  const visual = createVisualController(host);
  return {
    visual,
    changes,
    state,
    engines,
    commits,
    ranges,
    pending,
    titles,
    opened,
    mounted,
    pane: () => document.querySelector<HTMLElement>('.block-preview')!,
    /** The session holds the note's text under `path` (it followed a rename). */
    setLoaded(path: string) {
      loadedPath = path;
    },
    holdEngine() {
      let release!: () => void;
      gate = new Promise((resolve) => (release = resolve));
      return release;
    },
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

/** `takeText`, waited for when it makes the text in tasks of its own. */
async function take(t: { visual: ReturnType<typeof createVisualController> }) {
  const taking = t.visual.takeText();
  await vi.runAllTimersAsync();
  await taking;
}

/** `setup` with the visual editor mounted on the note and its engine made. */
async function mountedSetup(content?: string) {
  const t = setup(content);
  t.visual.mountVisualEditor(NOTE, 'rendered');
  await settle();
  return { t, engine: t.engines[0] };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('mounting', () => {
  it('shows the preview until the editor exists, then the editor alone', async () => {
    const t = setup();
    t.visual.mountVisualEditor(NOTE, 'rendered');
    expect(t.pane().querySelector('.markdown-fallback h1')?.textContent).toBe('A');
    await settle();
    expect(t.pane().querySelector('.markdown-fallback')).toBeNull();
    expect(t.pane().querySelector<HTMLElement>('.milkdown-host')?.hidden).toBe(false);
    expect(t.mounted).toEqual(['editor']);
  });

  it('shows an empty placeholder for a note over 40000 characters', () => {
    const t = setup('x'.repeat(40001));
    t.visual.mountVisualEditor(NOTE, 'rendered');
    expect(t.pane().querySelector('.markdown-fallback')?.className).toBe('markdown-fallback markdown-fallback-loading');
  });

  it('builds no preview once an editor was made, and shows the next editor alone', async () => {
    const t = setup();
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    t.visual.destroyVisualEditor();
    t.visual.mountVisualEditor(NOTE, 'rendered');
    expect(t.pane().querySelector('.markdown-fallback h1')).toBeNull();
    await settle();
    expect(t.pane().querySelector('.markdown-fallback')).toBeNull();
    expect(t.pane().querySelector<HTMLElement>('.milkdown-host')?.hidden).toBe(false);
    expect(t.mounted).toEqual(['editor', 'editor']);
  });

  it('destroys an editor that finishes after a newer mount, unseen', async () => {
    const t = setup();
    const release = t.holdEngine();
    t.visual.mountVisualEditor(NOTE, 'rendered');
    t.visual.destroyVisualEditor();
    release();
    await settle();
    expect(t.engines.map((engine) => engine.destroyed)).toEqual([]);
    expect(t.mounted).toEqual([]);
  });

  it('falls back to the preview with a banner when the editor cannot start', async () => {
    const t = setup('# A\n', true);
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    expect(t.pane().querySelector('.milkdown-error')?.textContent).toBe(
      'Visual editor failed to start. Showing read-only preview.no editor today',
    );
    expect(t.pane().querySelector('.markdown-fallback h1')?.textContent).toBe('A');
    expect(t.mounted).toEqual(['preview']);
  });

  it('builds nothing in the raw view', () => {
    const t = setup();
    t.visual.mountVisualEditor(NOTE, 'raw');
    expect(t.pane().innerHTML).toBe('');
  });
});

describe('change pipeline', () => {
  it.each([
    ['an LF note', 'one\n\ntwo\n', 'one more\n\ntwo\n', 'one more\n\ntwo\n'],
    ['a CRLF note', 'one\r\n\r\ntwo\r\n', 'one more\n\ntwo\n', 'one more\r\n\r\ntwo\r\n'],
  ])('puts typing into the raw field of %s, its caret after the edit moved along', async (_name, content, typed, written) => {
    const { t, engine } = await mountedSetup(content);
    const raw = document.querySelector<HTMLTextAreaElement>('#markdown-source')!;
    // As a browser's field holds it: every CRLF one line break.
    raw.value = content.replace(/\r\n/g, '\n');
    raw.setSelectionRange(5, 8);
    engine.type(typed);
    engine.report();
    expect(t.commits).toEqual([written]);
    // The stand-in's document is written whole: where it changed is not known.
    expect(t.ranges).toEqual([undefined]);
    expect(raw.value).toBe(typed);
    expect([raw.selectionStart, raw.selectionEnd]).toEqual([10, 13]);
  });

  it('commits nothing the library reports before the user acted, even when it rewrote the note', async () => {
    const { t, engine } = await mountedSetup('* one\n');
    engine.doc = '- one\n';
    engine.report();
    expect(t.commits).toEqual([]);
  });

  it('commits what the user typed, and only when it differs from the note', async () => {
    const { t, engine } = await mountedSetup('one\n');
    engine.type('one two\n');
    engine.report();
    engine.report();
    expect(t.commits).toEqual(['one two\n']);
    expect(document.querySelector<HTMLTextAreaElement>('#markdown-source')?.value).toBe('one two\n');
  });

  it('lets the caret follow a new task item that moved up past completed ones, the marker never committed', async () => {
    const { t, engine } = await mountedSetup('- [x] done\n');
    const marker = engine.options.newItemMarker();
    engine.type(`- [x] done\n- [ ] ${marker}a\n`);
    engine.report();
    expect(engine.replaced.some((markdown) => markdown.indexOf(marker) >= 0 && markdown.indexOf(marker) < markdown.indexOf('done'))).toBe(true);
    expect(engine.dropped).toEqual([[marker, { anchor: 1, head: 1 }]]);
    expect(t.commits).toEqual(['- [ ] a\n- [x] done\n']);
    // The marker is forgotten after its report.
    engine.type('- [ ] ab\n- [x] done\n');
    engine.report();
    expect(engine.dropped).toHaveLength(1);
  });

  it.each([
    ['typing moves completed tasks down', false, '- [ ] open\n- [x] done\n- a\n'],
    ['an undo puts the text back as it was, tasks unmoved', true, '- [x] done\n- [ ] open\n- a\n'],
  ])('%s', async (_name, fromHistory, committed) => {
    const { t, engine } = await mountedSetup('- [ ] open\n- [x] done\n- aY\n');
    engine.fromHistory = fromHistory;
    engine.type('- [x] done\n- [ ] open\n- a\n');
    engine.report();
    expect(t.commits).toEqual([committed]);
  });

  it('hands over typing not yet reported at once when the text is taken', async () => {
    const t = setup('one\n');
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    t.engines[0].type('one!\n');
    expect(t.visual.ahead()).toBe(true);
    expect(t.visual.takeText()).toBeNull();
    expect(t.commits).toEqual(['one!\n']);
    expect(t.visual.ahead()).toBe(false);
  });

  it('tells the host of typing at once, before the report hands it over, and not of a replacement', async () => {
    const { t, engine } = await mountedSetup('one\n');
    t.state.note.text = 'two\n';
    t.visual.replaceVisualDocument();
    // The real editor reports the replacement as a change of its document.
    engine.options.changed();
    expect(t.changes).toEqual([]);
    vi.runOnlyPendingTimers();
    engine.type('two!\n');
    expect([t.changes, t.commits]).toEqual([[true], []]);
  });

  it('writes a highlight span back as the file had it after an edit elsewhere', async () => {
    const file = 'a <span style="background-color:#fc0">warm</span> word\n';
    const { t, engine } = await mountedSetup(file);
    engine.type(engine.doc.replace('word', 'word, edited'));
    engine.report();
    expect(t.commits).toEqual(['a <span style="background-color:#fc0">warm</span> word, edited\n']);
  });
});

describe('a program edit not reported yet', () => {
  /** Mounts `content`, the user presses on an image, and the program removes it from the document. */
  async function removed(content: string) {
    const { t, engine } = await mountedSetup(content);
    engine.options.host.dispatchEvent(new Event('pointerdown'));
    engine.edited = true;
    engine.programEdit(engine.doc.replace(/!\[a\]\([^)]*\)\n\n/, ''));
    return { ...t, engine };
  }
  const small = '# A\n\n![a](a.png)\n\ntext\n';
  const large = `# Big\n\n![a](a.png)\n\n${'word '.repeat(9000).trim()}\n`;

  it.each([
    ['a note', small],
    ['a large note', large],
  ])('in %s reaches the next editor when the page is drawn again', async (_name, content) => {
    const t = await removed(content);
    t.visual.destroyVisualEditor();
    expect(t.commits).toEqual([content.replace('![a](a.png)\n\n', '')]);
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    expect(t.engines[1].doc).not.toContain('a.png');
  });

  it('tells a re-read that the editor is ahead of the note, and is written when the text is taken', async () => {
    const t = await removed(large);
    expect([t.visual.ahead(), t.pending]).toEqual([true, []]);
    await take(t);
    expect(t.commits).toEqual([large.replace('![a](a.png)\n\n', '')]);
  });

  it('does not count a whole-document replacement as an edit', async () => {
    const t = setup('one\n');
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    t.state.note.text = 'two\n';
    t.visual.replaceVisualDocument();
    await settle();
    t.visual.destroyVisualEditor();
    expect(t.commits).toEqual([]);
  });
});

describe('a large note', () => {
  const large = `# Big\n\n${'word '.repeat(9000).trim()}\n`;

  it('marks typing unsaved at the report and makes the text only when it is needed', async () => {
    const { t, engine } = await mountedSetup(large);
    engine.type(engine.doc.replace('Big', 'Bigger'));
    engine.report();
    expect([t.commits, t.pending, t.titles]).toEqual([[], [true], ['# Bigger']]);
    engine.type(engine.doc.replace('Bigger', 'Biggest'));
    expect([t.visual.ahead(), t.commits, t.pending]).toEqual([true, [], [true]]);
    await take(t);
    expect(t.commits).toEqual([large.replace('Big', 'Biggest')]);
    expect(t.visual.takeText()).toBeNull();
    expect(t.commits).toHaveLength(1);
  });

  it('makes the text before the editor goes, so the next editor shows the typing', async () => {
    const { t, engine } = await mountedSetup(large);
    engine.type(engine.doc.replace('Big', 'Bigger'));
    engine.report();
    t.visual.destroyVisualEditor();
    expect(t.commits).toEqual([large.replace('Big', 'Bigger')]);
    expect(engine.destroyed).toBe(true);
  });

  it('turns the held-back edit into text when the text is taken, once', async () => {
    const { t, engine } = await mountedSetup(large);
    engine.type(engine.doc.replace('Big', 'Bigger'));
    engine.report();
    expect(t.commits).toEqual([]);
    const taking = t.visual.takeText();
    expect(taking).not.toBeNull();
    await vi.runAllTimersAsync();
    await taking;
    expect(t.commits).toEqual([large.replace('Big', 'Bigger')]);
    expect(t.visual.takeText()).toBeNull();
    expect(t.commits).toHaveLength(1);
  });

  it('takes typing not reported yet together with the held-back edit', async () => {
    const { t, engine } = await mountedSetup(large);
    engine.type(engine.doc.replace('Big', 'Bigger'));
    engine.report();
    engine.type(engine.doc.replace('Bigger', 'Biggest'));
    await take(t);
    expect(t.commits).toEqual([large.replace('Big', 'Biggest')]);
  });

  it('still handles a new task item at its report, so the caret can follow it', async () => {
    const { t, engine } = await mountedSetup(`- [x] done\n\n${large}`);
    const marker = engine.options.newItemMarker();
    engine.type(engine.doc.replace('- [x] done', `- [x] done\n- [ ] ${marker}a`));
    engine.report();
    expect(engine.dropped).toHaveLength(1);
    expect(t.commits[0]?.startsWith('- [ ] a\n- [x] done\n')).toBe(true);
  });

  it('counts the marker taken out at the report as reported, so a save does not make the text again', async () => {
    const { t, engine } = await mountedSetup(`- [ ] one\n\n${large}`);
    const marker = engine.options.newItemMarker();
    engine.type(engine.doc.replace('- [ ] one', `- [ ] one\n- [ ] ${marker}a`));
    engine.report();
    expect([engine.dropped.length, t.commits.length]).toEqual([1, 1]);
    expect([t.visual.ahead(), t.visual.takeText(), t.pending]).toEqual([false, null, []]);
  });
});

describe('the opening of a note', () => {
  const note = (paragraphs: number) =>
    `# Note\n\n${Array.from({ length: paragraphs }, (_, index) => `Paragraph ${index} of the note.\n`).join('\n')}`;

  it.each([
    ['a short note: one part', note(10), 0, undefined],
    ['a note of 40 KB: parts, all shown as the editor is made', note(1300), 5, true],
    ['a note over 100,000 characters: the first part, the rest in tasks', note(4000), 20, false],
  ])('reads %s', async (_name, text, fewestParts, atOnce) => {
    const { t, engine } = await mountedSetup(text);
    const parts = [engine.options.markdown, ...(engine.options.rest ?? [])];
    expect(parts.length - 1).toBeGreaterThanOrEqual(fewestParts);
    if (atOnce !== undefined) expect(engine.options.readAtOnce).toBe(atOnce);
    if (atOnce === false) expect(engine.loading()).toBe(true);
    else expect([engine.loading(), engine.doc]).toEqual([false, parts.join('')]);
    // Untouched, the note is not written, however it was read.
    while (engine.rest.length > 0) engine.appendPart();
    await vi.runAllTimersAsync();
    expect([t.commits, t.visual.ahead()]).toEqual([[], false]);
  });
});

describe('a long note opened in parts', () => {
  const paragraphs = Array.from({ length: 4000 }, (_, index) => `Paragraph ${index} of the long note.\n`).join('\n');
  const long = `# Long\n\n${paragraphs}`;

  it('opens on the first part; typing there is unsaved at its report, with its title, and written whole when taken', async () => {
    const { t, engine } = await mountedSetup(long);
    expect(engine.rest.length).toBeGreaterThan(1);
    expect(long.startsWith(engine.doc)).toBe(true);
    engine.type(engine.doc.replace('# Long', '# Longer'));
    engine.report();
    // Reading in can outlast a busy machine's patience: the save is not left for the last part.
    expect([t.visual.ahead(), t.commits, t.pending, t.titles]).toEqual([true, [], [true], ['# Longer']]);
    while (engine.rest.length > 1) engine.appendPart();
    engine.appendPart();
    expect([t.commits, t.pending]).toEqual([[], [true]]);
    await take(t);
    expect(t.commits).toEqual([long.replace('# Long', '# Longer')]);
  });

  it('writes the whole text with the typing when a save takes it before the last part is in', async () => {
    const { t, engine } = await mountedSetup(long);
    engine.appendPart();
    engine.type(engine.doc.replace('# Long', '# Longer'));
    engine.report();
    expect(t.pending).toEqual([true]);
    await take(t);
    expect([t.commits, engine.readsAtOnce]).toEqual([[long.replace('# Long', '# Longer')], 0]);
    while (engine.rest.length > 0) engine.appendPart();
    expect([t.visual.ahead(), t.visual.takeText(), t.commits.length]).toEqual([false, null, 1]);
  });

  it('holds a report that carries more than typing until the last part is in', async () => {
    const { t, engine } = await mountedSetup(long);
    const marker = engine.options.newItemMarker();
    engine.type(engine.doc.replace('# Long', `# Long\n\n- [ ] ${marker}a`));
    engine.report();
    expect([t.visual.ahead(), t.commits, t.pending]).toEqual([true, [], []]);
    while (engine.rest.length > 0) engine.appendPart();
    expect(engine.dropped).toHaveLength(1);
    expect(t.commits[0]?.startsWith('# Long\n\n- [ ] a\n')).toBe(true);
  });

  it.each([
    ['the text taken', (t: ReturnType<typeof setup>) => take(t)],
    ['the editor going', async (t: ReturnType<typeof setup>) => t.visual.destroyVisualEditor()],
  ])('writes the whole text with the typing at %s while parts are still to come', async (_name, act) => {
    const { t, engine } = await mountedSetup(long);
    engine.appendPart();
    engine.type(engine.doc.replace('Paragraph 1 ', 'Paragraph one '));
    await act(t);
    expect(t.commits).toEqual([long.replace('Paragraph 1 ', 'Paragraph one ')]);
  });

  describe('left while parts are still to come', () => {
    const edit = (text: string) => text.replace('# Long', '# Longer').replace('Paragraph 1 ', 'Paragraph one ');

    it('makes the whole text in tasks of its own, the same text as for a note read in whole', async () => {
      const whole = await mountedSetup(long);
      while (whole.engine.rest.length > 0) whole.engine.appendPart();
      whole.engine.type(edit(whole.engine.doc));
      await take(whole.t);

      const { t, engine } = await mountedSetup(long);
      engine.appendPart();
      engine.type(edit(engine.doc));
      engine.report();
      const settling = t.visual.takeText();
      expect(settling).not.toBeNull();
      // A second caller (the note left twice) joins the same work.
      const joining = t.visual.takeText();
      expect(t.commits).toEqual([]);
      await vi.runAllTimersAsync();
      await Promise.all([settling, joining]);
      expect(t.commits).toEqual(whole.t.commits);
      expect(t.commits).toEqual([edit(long)]);
      expect(t.visual.takeText()).toBeNull();
      t.visual.destroyVisualEditor();
      expect([t.commits.length, engine.readsAtOnce]).toEqual([1, 0]);
    });

    it('takes typing that came while the text was being made', async () => {
      const { t, engine } = await mountedSetup(long);
      engine.type(edit(engine.doc));
      const settling = t.visual.takeText();
      await vi.advanceTimersByTimeAsync(0);
      engine.type(engine.doc.replace('# Longer', '# Longest'));
      await vi.runAllTimersAsync();
      await settling;
      expect(t.commits).toEqual([edit(long).replace('# Longer', '# Longest')]);
      expect(engine.readsAtOnce).toBe(0);
    });

    it('writes nothing and shows the preview when a part cannot be read', async () => {
      const { t, engine } = await mountedSetup(long);
      engine.type(edit(engine.doc));
      engine.restUnreadable = true;
      await take(t);
      expect(t.visual.takeText()).toBeNull();
      expect(t.commits).toEqual([]);
      expect(t.mounted).toEqual(['editor', 'preview']);
      expect(t.pane().querySelector('.milkdown-error')?.textContent).toContain('unreadable');
    });

    it('has nothing to do without an edit, or for a note short enough to write at once', async () => {
      const untouched = await mountedSetup(long);
      expect(untouched.t.visual.takeText()).toBeNull();
      const short = await mountedSetup();
      short.engine.type('# A\n\nmore text\n');
      expect(short.t.visual.takeText()).toBeNull();
      expect(short.t.commits).toEqual(['# A\n\nmore text\n']);
    });
  });

  it('shows the preview and writes nothing when a part cannot be read', async () => {
    const { t, engine } = await mountedSetup(long);
    engine.type(engine.doc.replace('# Long', '# Longer'));
    engine.options.loadFailed?.(new Error('unreadable'));
    expect(t.visual.takeText()).toBeNull();
    t.visual.destroyVisualEditor();
    expect(t.commits).toEqual([]);
    expect(engine.destroyed).toBe(true);
    expect(t.pane().querySelector('.milkdown-error')?.textContent).toContain('unreadable');
    expect(t.mounted).toEqual(['editor', 'preview']);
  });
});

describe('document replacement', () => {
  it('replaces in place and does not swallow the next edit', async () => {
    const { t, engine } = await mountedSetup('one\n');
    t.state.note.text = 'newer\n';
    t.visual.replaceVisualDocument();
    expect(engine.replaced).toEqual([realConversions.toEditorMarkdown('newer\n')]);
    engine.report();
    await settle();
    engine.type('newer, typed\n');
    engine.report();
    expect(t.commits).toEqual(['newer, typed\n']);
  });
});

describe('clicks', () => {
  it.each([
    ['javascript:alert(1)', []],
    ['https://example.com', ['https://example.com']],
    ['mailto:a@b.c', ['mailto:a@b.c']],
    ['Other.md', []],
  ])('a click on a preview link to %s is kept in the page', async (href, opened) => {
    const t = setup(`[link](${href})\n`, true);
    t.visual.mountVisualEditor(NOTE, 'rendered');
    t.visual.guardClicks(t.pane());
    await settle();
    const link = t.pane().querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(t.opened).toEqual(opened);
    expect(link.getAttribute('href')).toBe(href.startsWith('javascript') ? null : href);
  });

  it('opens a web link in the editing surface on a plain click, once for a double click', async () => {
    const t = setup('text\n');
    t.visual.mountVisualEditor(NOTE, 'rendered');
    t.visual.guardClicks(t.pane());
    await settle();
    const surface = t.engines[0].surface()!;
    surface.innerHTML = '<p>See <a href="https://example.com/x">the site</a> and <a href="javascript:alert(1)">this</a></p>';
    const click = (link: Element, detail: number) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, detail });
      link.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const [web, script] = [...surface.querySelectorAll('a')];
    expect([click(web!, 1), click(web!, 2), click(script!, 1)]).toEqual([true, true, true]);
    expect(t.opened).toEqual(['https://example.com/x']);
  });
});

describe('block handles', () => {
  /** The editor with block handles, a handle beside its text, and the pointer events the host sees. */
  async function withHandles() {
    const t = setup();
    t.state.settings.visualBlockHandles = true;
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    const editorHost = t.pane().querySelector<HTMLElement>('.milkdown-host')!;
    editorHost.querySelector('.milkdown')!.insertAdjacentHTML('beforeend', '<div class="milkdown-block-handle"><span class="operation-item"></span></div>');
    const targets = { handle: editorHost.querySelector('.operation-item')!, text: t.engines[0].surface()! };
    const pointer = (type: string, on: keyof typeof targets) => targets[on].dispatchEvent(new PointerEvent(type, { bubbles: true }));
    return { visible: () => editorHost.classList.contains('is-block-handles-visible'), pointer };
  }

  it.each([
    ['the pointer moved on the text and rested', [['pointermove', 'text']], false],
    ['the pointer rests on a handle', [['pointermove', 'text'], ['pointermove', 'handle']], true],
    ['a press on a handle is held', [['pointermove', 'handle'], ['pointerdown', 'handle'], ['pointermove', 'text']], true],
    ['the press ended off the handle', [['pointermove', 'handle'], ['pointerdown', 'handle'], ['pointermove', 'text'], ['pointerup', 'text']], false],
  ] as const)('after %s (%j), the handles still show a while later: %s', async (_case, events, shown) => {
    const h = await withHandles();
    for (const [type, on] of events) h.pointer(type, on);
    expect(h.visible()).toBe(true);
    await vi.advanceTimersByTimeAsync(HANDLE_VISIBILITY_MS * 3);
    expect(h.visible()).toBe(shown);
  });

  it('hide a while after a held press ends', async () => {
    const h = await withHandles();
    h.pointer('pointerdown', 'handle');
    h.pointer('pointermove', 'text');
    await vi.advanceTimersByTimeAsync(HANDLE_VISIBILITY_MS * 3);
    h.pointer('pointerup', 'text');
    expect(h.visible()).toBe(true);
    await vi.advanceTimersByTimeAsync(HANDLE_VISIBILITY_MS);
    expect(h.visible()).toBe(false);
  });
});

describe('pasting from Apple Notes', () => {
  const paste = (target: HTMLElement, html: string) => {
    const event = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: { getData: (type: string) => (type === 'text/html' ? html : '') } });
    target.dispatchEvent(event);
    return event;
  };

  it('takes the paste over and commits the converted Markdown exactly', async () => {
    const t = setup('Before\n');
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    const event = paste(t.engines[0].surface()!, '<meta name="Generator" content="Cocoa HTML Writer"><p>x</p>');
    expect(event.defaultPrevented).toBe(true);
    expect(t.commits).toEqual(['Before\n\n# Pasted\n\n- a\n']);
  });

  it('leaves other HTML to the editor', async () => {
    const t = setup('Before\n');
    t.visual.mountVisualEditor(NOTE, 'rendered');
    await settle();
    expect(paste(t.engines[0].surface()!, '<p>web</p>').defaultPrevented).toBe(false);
    expect(t.commits).toEqual([]);
  });
});

/** A render of the lane: the editor taken out, the pane drawn anew, the editor put back. */
function render(t: { visual: ReturnType<typeof createVisualController> }): boolean {
  t.visual.detach();
  document.querySelector('.block-preview')!.replaceWith(Object.assign(document.createElement('div'), { className: 'block-preview' }));
  return t.visual.reattach();
}

describe('renders', () => {
  it('keep the editor of the same note and view: the same engine and host, the focus, one report', async () => {
    const { t, engine } = await mountedSetup('one\n');
    const editorHost = t.pane().querySelector('.milkdown-host');
    // As in the browser, an editing surface out of the page has no focus.
    engine.hasFocus = () => engine.focused && Boolean(engine.surface()?.isConnected);
    engine.focused = true;
    engine.type('one two\n');
    t.visual.detach();
    engine.focused = false;
    document.querySelector('.block-preview')!.replaceWith(Object.assign(document.createElement('div'), { className: 'block-preview' }));
    expect(t.visual.reattach()).toBe(true);
    expect(t.engines).toHaveLength(1);
    expect(t.pane().querySelector('.milkdown-host')).toBe(editorHost);
    expect(engine.focused).toBe(true);
    expect(engine.destroyed).toBe(false);
    // The typing is reported after the render, as it would have been without one.
    expect(t.commits).toEqual([]);
    engine.report();
    expect(t.commits).toEqual(['one two\n']);
  });

  it.each([
    ['the images\' display (the pane\'s class draws it)', (state: PageState) => (state.settings.imageDisplayMode = 'thumbnail')],
    ['the language (the editor\'s menus read it when they open)', (state: PageState) => (state.frame.locale = 'de')],
  ])('keep the editor when only %s changed', async (_name, change) => {
    const { t, engine } = await mountedSetup('one\n');
    const editorHost = t.pane().querySelector('.milkdown-host');
    change(t.state);
    expect(render(t)).toBe(true);
    expect([t.engines.length, engine.destroyed]).toEqual([1, false]);
    expect(t.pane().querySelector('.milkdown-host')).toBe(editorHost);
  });

  it.each([
    ['its folder renamed', '/w', '/w2', '/w2/A.md'],
    ['itself renamed', NOTE, '/w/B.md', '/w/B.md'],
    ['another folder renamed', '/x', '/y', NOTE],
  ])('keep the editor of a note when %s: its typing and undo history, its new path told to its plug-ins', async (_name, from, to, path) => {
    const told: string[] = [];
    registerVisualPlugin({ name: 'test-moved', moved: (instance) => told.push(instance.notePath) });
    onTestFinished(() => TEST_clearVisualPlugins());
    const { t, engine } = await mountedSetup('one\n');
    engine.type('one two\n');
    t.state.note.path = path;
    t.setLoaded(path);
    t.visual.followMovedPath(from, to);
    expect(render(t)).toBe(true);
    expect([t.engines.length, engine.destroyed]).toEqual([1, false]);
    expect(engine.options.context.notePath).toBe(path);
    expect(told).toEqual(path === NOTE ? [] : [path]);
    engine.report();
    expect(t.commits).toEqual(['one two\n']);
  });

  it('make an editor still being made anew when its note was renamed meanwhile', async () => {
    const t = setup('one\n');
    const release = t.holdEngine();
    t.visual.mountVisualEditor(NOTE, 'rendered');
    t.state.note.path = '/w2/A.md';
    t.setLoaded('/w2/A.md');
    t.visual.followMovedPath('/w', '/w2');
    expect(render(t)).toBe(false);
    release();
    await settle();
    expect(t.engines).toHaveLength(0);
  });

  it('bring a text that reached the note meanwhile in as one replacement', async () => {
    const { t, engine } = await mountedSetup('one\n');
    t.visual.detach();
    t.state.note.text = 'one, from outside\n';
    document.querySelector('.block-preview')!.replaceWith(Object.assign(document.createElement('div'), { className: 'block-preview' }));
    expect(t.visual.reattach()).toBe(true);
    expect(engine.replaced).toEqual(['one, from outside']);
    expect(t.engines).toHaveLength(1);
  });

  it.each([
    ['another view', (state: PageState) => (state.note.viewMode = 'split')],
    ['another note', (state: PageState) => (state.note.path = '/w/B.md')],
    ['another setting the editor is made with', (state: PageState) => (state.settings.visualSpellcheck = !state.settings.visualSpellcheck)],
  ])('with %s tear the editor down, its unreported typing taken into the note first', async (_name, change) => {
    const { t, engine } = await mountedSetup('one\n');
    engine.type('one two\n');
    if (_name === 'another note') {
      // Leaving a note saves it first; the typing is in the note before the switch.
      t.visual.takeText();
    }
    change(t.state);
    expect(render(t)).toBe(false);
    expect(engine.destroyed).toBe(true);
    expect(t.commits).toEqual(['one two\n']);
  });

  it('tear down an editor the render drew no pane for, keeping its typing', async () => {
    const { t, engine } = await mountedSetup('one\n');
    engine.type('one two\n');
    t.visual.detach();
    document.querySelector('.block-preview')!.remove();
    expect(t.visual.reattach()).toBe(false);
    expect(engine.destroyed).toBe(true);
    expect(t.commits).toEqual(['one two\n']);
  });

  it('keep an editor still being made, which then shows the newest text', async () => {
    const t = setup('one\n');
    const release = t.holdEngine();
    t.visual.mountVisualEditor(NOTE, 'rendered');
    expect(render(t)).toBe(true);
    t.state.note.text = 'one, newer\n';
    release();
    await settle();
    expect(t.engines).toHaveLength(1);
    expect(t.engines[0].replaced).toEqual(['one, newer']);
    expect(t.pane().querySelector<HTMLElement>('.milkdown-host')?.hidden).toBe(false);
  });
});
