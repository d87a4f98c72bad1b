// Code blocks, diagrams and maths end to end: the tutorial's notes with diagrams and maths render
// every block in the visual editor without an error, a broken block shows its error and recovers
// when its source is mended on disk, and screenshot mode captures a note with every kind of block.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { appDataDir, binary, chooseInNativeMenu, freshDataHome, launchApp, pause, pointerClick, writeJson } from '../harness.mjs';

const tutorialNotes = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'src', 'library', 'tutorial', 'notes');

const TUTORIAL = [
  'Mermaid diagrams.md',
  'PlantUML (small).md',
  'Graphviz & DOT.md',
  'Pikchr diagrams.md',
  'Vega-Lite.md',
  'Excalidraw.md',
  'Excalidraw - Spider map.md',
  'mhchem.md',
  'AsciiMath.md',
  'MathJax.md',
  'math.md',
];

const PREVIEWS = [
  'mermaid-diagram-preview',
  'plantuml-diagram-preview',
  'graphviz-diagram-preview',
  'pikchr-diagram-preview',
  'vega-lite-preview',
  'excalidraw-diagram-preview',
  'math-notation-preview',
  'mhchem-notation-preview',
  'asciimath-notation-preview',
];

/** Every preview of the open editor: its kind, whether it shows its drawing, and its text when not. */
async function previews({ driver }) {
  return driver.executeScript(
    `const kinds = arguments[0];
     return [...document.querySelectorAll('.milkdown-host .ProseMirror :is(' + kinds.map((k) => '.' + k).join(',') + ')')].map((el) => ({
       kind: kinds.find((k) => el.classList.contains(k)),
       drawn: !!el.querySelector(':scope > svg, .vega-embed svg, .katex'),
       error: el.classList.contains('is-error'),
       text: el.querySelector('svg, .katex') ? '' : el.textContent.trim().slice(0, 200),
     }));`,
    PREVIEWS,
  );
}

const settledPreviews = async (app, wanted, timeout = 60000) => {
  let last = [];
  try {
    await app.driver.wait(async () => {
      last = await previews(app);
      return last.length >= wanted && last.every((preview) => preview.drawn || preview.error);
    }, timeout);
  } catch {
    assert.fail(`previews did not settle: ${JSON.stringify(last)}`);
  }
  return last;
};

const openNote = ({ driver }, path) =>
  driver.executeScript(
    `const item = document.querySelector('.lane-list .file-item[data-file="' + encodeURIComponent(arguments[0]) + '"]');
     if (!item) throw new Error('no list item for ' + arguments[0]);
     item.click();`,
    path,
  );

/** Waits for the visual editor to show a note whose first heading is `heading`; false when there is no visual editor. */
async function editorShows({ driver }, heading) {
  try {
    await driver.wait(
      () => driver.executeScript(`const h = document.querySelector('.milkdown-host .ProseMirror h1'); return !!h && h.textContent.trim() === arguments[0];`, heading),
      20000,
    );
    return true;
  } catch {
    return false;
  }
}

/** How many preview blocks a note's text should give: fences of a preview language and display maths. */
function expectedBlocks(text) {
  const languages = /^(mermaid|plantuml|puml|dot|graphviz|gv|pikchr|mhchem|chem|chemical|latex|katex|mathjax|math|tex|asciimath|ascii-math|am|vega-lite|vegalite|vl|excalidraw|excalidraw-json)$/;
  let count = 0;
  for (const match of text.matchAll(/^```[ \t]*([^\s`]*)/gm)) if (languages.test(match[1].toLowerCase())) count += 1;
  const prose = text.replace(/^```[\s\S]*?^```/gm, '');
  return count + Math.floor([...prose.matchAll(/^\$\$[ \t]*$/gm)].length / 2);
}

const firstHeading = (text) => /^# (.+)$/m.exec(text)?.[1].trim() ?? '';

describe('diagrams and maths in the visual editor', () => {
  let app;
  let root;
  let noEditor = null;

  before(async () => {
    const dataHome = freshDataHome();
    root = join(dataHome, 'Notes');
    mkdirSync(root, { recursive: true });
    for (const name of TUTORIAL) copyFileSync(join(tutorialNotes, name), join(root, name));
    writeFileSync(join(root, 'Broken.md'), '# Broken\n\n```dot\ndigraph { a -> }\n```\n');
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [root]);
    writeJson(join(dataDir, 'app-state.json'), {
      dismissedReleaseNotesVersions: ['0.4'],
      tutorialCollapsed: true,
      activeFolder: root,
      activeFile: join(root, TUTORIAL[0]),
    });
    app = await launchApp({ dataHome });
    const text = readFileSync(join(root, TUTORIAL[0]), 'utf8');
    if (!(await editorShows(app, firstHeading(text)))) noEditor = 'the visual editor does not show the note';
  });

  after(async () => {
    await app?.stop();
  });

  it('renders every diagram and maths block of the tutorial notes', { timeout: 400000 }, async (t) => {
    if (noEditor) return t.skip(noEditor);
    for (const name of TUTORIAL) {
      const text = readFileSync(join(root, name), 'utf8');
      if (name !== TUTORIAL[0]) {
        await openNote(app, join(root, name));
        assert.ok(await editorShows(app, firstHeading(text)), `${name} is shown`);
      }
      const wanted = expectedBlocks(text);
      const shown = await settledPreviews(app, wanted, 90000);
      assert.ok(shown.length >= wanted, `${name}: ${shown.length} previews for ${wanted} blocks`);
      assert.deepEqual(shown.filter((preview) => !preview.drawn), [], `${name} has blocks without their drawing`);
    }
    // Dollar maths in running text is drawn in place.
    await openNote(app, join(root, 'math.md'));
    await app.driver.wait(() => app.driver.executeScript(`return document.querySelectorAll('.milkdown-host :is(.github-inline-math-preview, .github-display-math-preview) .katex').length > 0;`), 20000);
  });

  it('shows a broken block\'s error and recovers when the source is mended', { timeout: 120000 }, async (t) => {
    if (noEditor) return t.skip(noEditor);
    await openNote(app, join(root, 'Broken.md'));
    assert.ok(await editorShows(app, 'Broken'));
    const [broken] = await settledPreviews(app, 1);
    assert.equal(broken.kind, 'graphviz-diagram-preview');
    assert.equal(broken.error, true);
    assert.match(broken.text, /^Diagram error: /);
    writeFileSync(join(root, 'Broken.md'), '# Broken\n\n```dot\ndigraph { a -> b }\n```\n');
    await app.driver.wait(async () => {
      const [preview] = await previews(app);
      return preview?.drawn && !preview.error;
    }, 30000, 'the mended diagram is drawn');
  });
});

/** Starts the app on a folder of its own whose open note is `text`; answers {app, note, dataDir}. */
async function appWithNote(name, text) {
  const dataHome = freshDataHome();
  const root = join(dataHome, 'Notes');
  mkdirSync(root, { recursive: true });
  const note = join(root, name);
  writeFileSync(note, text);
  const dataDir = appDataDir(dataHome);
  writeJson(join(dataDir, 'folder-roots.json'), [root]);
  writeJson(join(dataDir, 'app-state.json'), { dismissedReleaseNotesVersions: ['0.4'], activeFolder: root, activeFile: note });
  return { app: await launchApp({ dataHome }), note, dataDir };
}

/** Per code block of the editor: its highlighted keywords and numbers, and its picker's value and last option. */
const codeBlocks = ({ driver }) =>
  driver.executeScript(
    `return [...document.querySelectorAll('.milkdown-host .ProseMirror pre')].map((pre) => {
       const picker = pre.querySelector('select.code-block-language-select');
       return {
         keywords: [...pre.querySelectorAll('.sh__token--keyword')].map((token) => token.textContent),
         numbers: [...pre.querySelectorAll('.sh__token--entity')].map((token) => token.textContent),
         value: picker?.value ?? null,
         last: picker ? picker.options[picker.options.length - 1].textContent : null,
       };
     });`,
  );

/** Waits until the editor's code blocks read as `expected` (grammars arrive after the editor). */
async function codeBlocksBecome(app, expected, what) {
  let last;
  try {
    await app.driver.wait(async () => {
      last = await codeBlocks(app);
      return isDeepStrictEqual(last, expected);
    }, 20000);
  } catch {
    assert.deepEqual(last, expected, what);
  }
}

const PYTHON = '# Code\n\n```python\ndef greet(name):\n    return 42\n```\n';

describe('code blocks in the visual editor', () => {
  it('highlights code, offers the language picker and writes the chosen language to the file', { timeout: 120000 }, async (t) => {
    const { app, note } = await appWithNote('Code.md', PYTHON + '\n```puml\nAlice -> Bob\n```\n');
    try {
      if (!(await editorShows(app, 'Code'))) return t.skip('the visual editor does not show the note');
      await codeBlocksBecome(
        app,
        [
          { keywords: ['def', 'return'], numbers: ['42'], value: 'python', last: 'Markdown' },
          { keywords: [], numbers: [], value: 'puml', last: 'puml' },
        ],
        'the Python block highlighted once its grammar loaded',
      );
      await app.driver.executeScript(
        `const picker = document.querySelector('.milkdown-host .ProseMirror pre select.code-block-language-select');
         // As a click on the picker would: the pointer goes down on it, then its value changes.
         picker.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
         picker.value = '';
         picker.dispatchEvent(new Event('change', { bubbles: true }));`,
      );
      await app.driver.wait(() => readFileSync(note, 'utf8').startsWith('# Code\n\n```\ndef greet'), 10000, 'the plain fence is saved');
      assert.equal(await app.driver.executeScript(`return document.querySelector('.milkdown-host .ProseMirror pre .sh__token--keyword');`), null);
    } finally {
      await app.stop();
    }
  });

  it('sets the language and the theme from the native code-block menu', { timeout: 120000 }, async (t) => {
    const { app, note, dataDir } = await appWithNote('Menu.md', PYTHON);
    try {
      if (!(await editorShows(app, 'Code'))) return t.skip('the visual editor does not show the note');
      await codeBlocksBecome(app, [{ keywords: ['def', 'return'], numbers: ['42'], value: 'python', last: 'Markdown' }], 'Python highlighted');
      // A real click into the text first: the window takes the focus and the editor accepts input,
      // which the menu needs.
      await pointerClick(app, '.milkdown-host .ProseMirror h1');
      await app.driver.wait(
        () => app.driver.executeScript(`return document.querySelector('.milkdown-host .ProseMirror')?.getAttribute('contenteditable') === 'true';`),
        10000,
        'the editor accepts input',
      );
      // Language ▸ Plain text, JavaScript, …: the second entry.
      await chooseInNativeMenu(app, '.milkdown-host .ProseMirror pre code', 'greet', ['Down', 'Right', 'Down', 'Return']);
      await app.driver.wait(() => readFileSync(note, 'utf8') === PYTHON.replace('```python', '```javascript'), 10000, 'the JavaScript fence is saved');
      // Read as JavaScript, "def" is a name and no longer a keyword.
      await codeBlocksBecome(app, [{ keywords: ['return'], numbers: ['42'], value: 'javascript', last: 'Markdown' }], 'JavaScript highlighted');

      // Theme ▸ Apple Notes, GitHub Remixed, JetBrains Light: the second entry.
      await chooseInNativeMenu(app, '.milkdown-host .ProseMirror pre code', 'greet', ['Down', 'Down', 'Right', 'Down', 'Return']);
      await app.driver.wait(
        () => app.driver.executeScript(`return [...document.querySelectorAll('.block-preview')].map((el) => [...el.classList].filter((name) => name.startsWith('code-theme-')).join(' '));`)
          .then((themes) => themes.length > 0 && themes.every((theme) => theme === 'code-theme-github-remixed')),
        10000,
        'the editor shows the GitHub Remixed theme',
      );
      const stateFile = join(dataDir, 'app-state.json');
      const deadline = Date.now() + 5000;
      while (JSON.parse(readFileSync(stateFile, 'utf8')).codeBlockTheme !== 'github-remixed') {
        if (Date.now() > deadline) assert.fail('the theme was not saved in the app state');
        await pause(50);
      }
      assert.equal(readFileSync(note, 'utf8'), PYTHON.replace('```python', '```javascript'), 'the theme leaves the note alone');
    } finally {
      await app.stop();
    }
  });
});

describe('screenshot mode with every kind of block', () => {
  it('captures a note with every preview family', { timeout: 240000 }, async () => {
    const dataHome = freshDataHome();
    const notes = join(dataHome, 'Notes');
    mkdirSync(notes, { recursive: true });
    const note = join(notes, 'Everything.md');
    writeFileSync(
      note,
      [
        '# Everything',
        '',
        '```mermaid\ngraph TD; A-->B\n```',
        '```plantuml\nAlice -> Bob: hi\n```',
        '```dot\ndigraph { a -> b }\n```',
        '```pikchr\nbox "A"; arrow; box "B"\n```',
        '```vega-lite\n{"data":{"values":[{"a":"x","b":2},{"a":"y","b":5}]},"mark":"bar","encoding":{"x":{"field":"a","type":"nominal"},"y":{"field":"b","type":"quantitative"}}}\n```',
        '```excalidraw\n{"elements":[{"type":"rectangle","x":0,"y":0,"width":120,"height":60},{"type":"text","x":20,"y":20,"text":"Hello"}]}\n```',
        '```mhchem\n2H2 + O2 -> 2H2O\n```',
        '```latex\n\\int_0^1 x^2\\,dx\n```',
        '```asciimath\nsum_(i=1)^n i\n```',
        '',
        'Inline $e^{i\\pi} + 1 = 0$ maths.',
        '',
      ].join('\n'),
    );
    const output = join(dataHome, 'shot.png');
    const child = spawn(binary, ['--screenshot-note', note, '--screenshot-output', output], {
      env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: join(dataHome, 'cache'), GSETTINGS_BACKEND: 'memory' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 180000);
    const code = await new Promise((resolve) => child.on('exit', resolve));
    clearTimeout(timer);
    assert.equal(code, 0, stderr);
    assert.ok(existsSync(output));
    const png = readFileSync(output);
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  });
});
