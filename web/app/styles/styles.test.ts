import { describe, expect, it } from 'vitest';
import board from './board.css?raw';
import content from './content.css?raw';
import dialogs from './dialogs.css?raw';
import editor from './editor.css?raw';
import library from './library.css?raw';
import popovers from './popovers.css?raw';
import shell from './shell.css?raw';
import tokens from './tokens.css?raw';

// Checks of the style sheet as text: the values the page relies on, without a layout engine.

interface Rule {
  selectors: string[];
  declarations: Record<string, string>;
  /** The enclosing @media or @container prelude, or null. */
  condition: string | null;
}

/** Index of the character closing the bracket opened at `start`, skipping quoted text. */
function closing(text: string, start: number, open: string, close: string): number {
  let depth = 0;
  for (let index = start; index < text.length; index += 1) {
    const char = text[index];
    if (char === '"' || char === "'") index = text.indexOf(char, index + 1);
    else if (char === open) depth += 1;
    else if (char === close && (depth -= 1) === 0) return index;
  }
  throw new Error(`unbalanced ${open} at ${start}`);
}

/** Splits at `separator` outside brackets and quotes. */
function splitTop(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = '';
  let from = 0;
  for (let index = 0; index < text.length; index += 1) {
    const char = text[index];
    if (quote) {
      if (char === quote) quote = '';
    } else if (char === '"' || char === "'") quote = char;
    else if (char === '(') depth += 1;
    else if (char === ')') depth -= 1;
    else if (char === separator && depth === 0) {
      parts.push(text.slice(from, index));
      from = index + 1;
    }
  }
  parts.push(text.slice(from));
  return parts.map((part) => part.replace(/\s+/g, ' ').trim()).filter(Boolean);
}

function parse(text: string, condition: string | null = null): Rule[] {
  const rules: Rule[] = [];
  let rest = text.replace(/\/\*[\s\S]*?\*\//g, '');
  for (;;) {
    const brace = rest.search(/[{;]/);
    if (brace < 0) return rules;
    const prelude = rest.slice(0, brace).replace(/\s+/g, ' ').trim();
    if (rest[brace] === ';') {
      rest = rest.slice(brace + 1);
      continue;
    }
    const end = closing(rest, brace, '{', '}');
    const body = rest.slice(brace + 1, end);
    rest = rest.slice(end + 1);
    if (/^@(media|container)/.test(prelude)) {
      rules.push(...parse(body, prelude));
    } else if (!prelude.startsWith('@')) {
      const declarations: Record<string, string> = {};
      for (const declaration of splitTop(body, ';')) {
        const colon = declaration.indexOf(':');
        declarations[declaration.slice(0, colon).trim()] = declaration.slice(colon + 1).trim();
      }
      rules.push({ selectors: splitTop(prelude, ','), declarations, condition });
    }
  }
}

const SHEETS = { tokens, shell, library, board, editor, content, popovers, dialogs };
const rules = Object.values(SHEETS).flatMap((sheet) => parse(sheet));

const rulesFor = (selector: string) => rules.filter((rule) => rule.selectors.includes(selector));

/** The value of `property` in the one unconditional rule that names `selector`. */
function valueOf(selector: string, property: string): string | undefined {
  const found = rulesFor(selector).filter((rule) => rule.condition === null && property in rule.declarations);
  if (found.length !== 1) throw new Error(`${found.length} rules set ${property} on ${selector}`);
  return found[0].declarations[property];
}

describe('shell grid', () => {
  /**
   * The columns the cascade gives a `main.shell` with `classes`: among the unconditional rules
   * whose selector is `.shell` plus classes the element has, the most specific, then the last.
   */
  function columnsFor(classes: string[]): string {
    let best: { weight: number; value: string } | null = null;
    for (const rule of rules) {
      const value = rule.declarations['grid-template-columns'];
      if (rule.condition !== null || value === undefined) continue;
      for (const selector of rule.selectors) {
        const match = /^\.shell((?:\.[a-z-]+)*)$/.exec(selector);
        if (!match) continue;
        const required = match[1].split('.').filter(Boolean);
        if (!required.every((name) => classes.includes(name))) continue;
        if (!best || required.length >= best.weight) best = { weight: required.length, value };
      }
    }
    return best?.value ?? 'none';
  }

  const list = 'var(--tree-width) 1px var(--file-list-width) 1px minmax(0, 1fr)';
  it.each([
    ['list view', [], list],
    ['folder bar hidden', ['is-sidebar-collapsed'], '0 0 var(--file-list-width) 1px minmax(0, 1fr)'],
    // The board gives way first in a narrow window, so that the editor stays inside it.
    ['board view', ['is-jira-view'], 'var(--tree-width) 1px minmax(0, var(--jira-board-width)) 1px minmax(var(--jira-editor-width), 1fr)'],
    [
      'board view, folder bar hidden',
      ['is-jira-view', 'is-sidebar-collapsed'],
      '0 0 minmax(0, var(--jira-board-width)) 1px minmax(var(--jira-editor-width), 1fr)',
    ],
    ['board view, editor hidden', ['is-jira-view', 'is-jira-editor-collapsed'], 'var(--tree-width) 1px minmax(0, 1fr) 1px 0'],
    [
      'board view, editor and folder bar hidden',
      ['is-jira-view', 'is-jira-editor-collapsed', 'is-sidebar-collapsed'],
      '0 0 minmax(0, 1fr) 1px 0',
    ],
    ['a stale editor-hidden class outside board view', ['is-jira-editor-collapsed'], list],
    ['note window', ['shell-note-window'], 'minmax(0, 1fr)'],
    ['screenshot window', ['shell-note-window', 'shell-screenshot-window'], 'minmax(0, 1fr)'],
  ])('%s', (_mode, classes, columns) => {
    expect(columnsFor(classes)).toBe(columns);
  });

  it('animates column changes except while a resizer is dragged', () => {
    expect(valueOf('.shell', 'transition')).toBe('grid-template-columns var(--lane-transition)');
    expect(valueOf(':root', '--lane-transition')).toBe('0.24s cubic-bezier(0.22, 0.8, 0.25, 1)');
    expect(valueOf('.is-resizing-lanes .shell', 'transition')).toBe('none');
  });

  it('keeps the main window at least 960px wide, a note window not', () => {
    expect(valueOf('.shell', 'min-width')).toBe('960px');
    expect(valueOf('.shell.shell-note-window', 'min-width')).toBe('0');
  });
});

describe('width rules', () => {
  /** Whether a "(max-width: Npx)" condition holds at a window width. */
  const holds = (condition: string, width: number) => {
    const match = /\(max-width: ([\d.]+)px\)/.exec(condition);
    if (!match) throw new Error(`unexpected condition ${condition}`);
    return width <= Number(match[1]);
  };
  const conditionOf = (selector: string) => {
    const found = rules.filter((rule) => rule.condition?.startsWith('@media') && rule.selectors.some((s) => s.startsWith(selector)));
    expect(found.length).toBeGreaterThan(0);
    return found[0].condition as string;
  };

  it.each([
    ['the split editor keeps only its source below 1100px', '.protyle-shell:not', [[1099, true], [1099.5, true], [1100, false]]],
    ['the list resizer top turns white at 1180px and below', '.lane-resizer-list::after', [[1180, true], [1181, false]]],
  ] as [string, string, [number, boolean][]][])('%s', (_name, selector, widths) => {
    const condition = conditionOf(selector);
    for (const [width, expected] of widths) expect(holds(condition, width), `${width}px`).toBe(expected);
  });

  it('the split view hides the rendered pane and the divider under that rule', () => {
    const hidden = rules.find(
      (rule) => rule.condition !== null && rule.selectors.some((s) => s.includes('.split-editor-resizer, .block-preview')),
    );
    expect(hidden?.declarations.display).toBe('none');
  });
});

describe('tokens', () => {
  it.each([
    ['color-scheme', 'light'],
    ['--tree-width', '300px'],
    ['--file-list-width', '350px'],
    ['--jira-board-width', '496px'],
    ['--jira-editor-width', '452px'],
    ['--jira-swimlane-width', '218px'],
    ['--jira-scrollbar-offset', '12px'],
    ['--split-source-width', '44%'],
    ['--depth', '0'],
    ['--jira-priority-accent', '#5f5f5f'],
    ['--callout-color', '#0969da'],
    ['--mermaid-diagram-width', '100%'],
    ['--allowed-highlight-bg', 'transparent'],
    ['--audio-cover-art', 'none'],
    ['--image-preview-vertical-margin', '4px'],
  ])('%s defaults to %s', (property, value) => {
    expect(valueOf(':root', property)).toBe(value);
  });

  it('every custom property used without a fallback is defined', () => {
    const all = Object.values(SHEETS).join('\n');
    const defined = new Set([...all.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((match) => match[1]));
    const used = [...all.matchAll(/var\((--[a-z0-9-]+)\s*\)/g)].map((match) => match[1]);
    expect(used.filter((name) => !defined.has(name))).toEqual([]);
  });

  it('names the Debian fonts: Inter first, CJK by language, colour emoji before the generic families', () => {
    expect(valueOf(':root', '--font-ui')).toMatch(/^Inter, var\(--font-cjk\), 'Noto Color Emoji', .*sans-serif$/);
    expect(valueOf(':root:lang(ja)', '--font-cjk')).toBe("'Noto Sans CJK JP'");
    expect(valueOf(':root:lang(zh-HK)', '--font-cjk')).toBe("'Noto Sans CJK HK'");
    expect(valueOf(':root', '--font-cjk')).toBe("'Noto Sans CJK SC'");
    expect(valueOf('html', 'font-synthesis')).toBe('none');
  });
});

describe('code themes', () => {
  const TOKENS = ['class', 'identifier', 'sign', 'property', 'entity', 'jsx', 'string', 'keyword', 'comment'];
  it.each([
    ['apple-notes-light', '#2d5e9d #5a5a5a #8a7f73 #8f5f00 #0c7d78 #6763c4 #22863a #d14 #8d8d8d'],
    ['github-remixed', '#445588 #333333 #333333 #990000 #008080 #0086b3 #dd1144 #000080 #999988'],
    ['jetbrains-light', '#000000 #1f1f1f #080808 #871094 #00627a #174ad4 #067d17 #0033b3 #8c8c8c'],
  ])('%s', (theme, colours) => {
    expect(TOKENS.map((token) => valueOf(`.code-theme-${theme}`, `--sh-${token}`)).join(' ')).toBe(colours);
  });
});

describe('stacking order', () => {
  // Layers from low to high: lane chrome, the lanes' own menus, dialogs, notices, the editor's
  // handles, tooltips, the editor's menus and the find bar, the release-notes splash, and the note
  // being dragged above everything.
  const LAYERS: string[][] = [
    ['.lane-resizer'],
    ['.jira-editor-reveal'],
    ['.sort-menu'],
    ['.tag-menu', '.priority-menu'],
    ['.favorite-context-menu', '.tutorial-context-menu'],
    ['.file-toolbar'],
    ['.settings-backdrop'],
    ['.input-dialog-backdrop'],
    ['.app-toast'],
    ['.sync-activity-stack'],
    ['.update-notification', '.conflict-resolution-backdrop'],
    ['.milkdown-host .milkdown-block-handle'],
    ['.fixed-tooltip', '.milkdown-host .milkdown-slash-menu'],
    ['.tutorial-reset-warning'],
    ['.saved-indicator', '.text-style-menu', '.image-display-menu'],
    ['.folder-filter-menu', '.jira-layout-menu', '.editor-actions-menu', '.editor-display-settings-menu', '.editor-find-bar'],
    ['.release-notes-backdrop'],
    ['.note-drag-preview'],
  ];
  const level = (selector: string) => Number(valueOf(selector, 'z-index'));
  const pairs = LAYERS.slice(1).flatMap((layer, index) =>
    layer.flatMap((upper) => LAYERS[index].map((lower) => [upper, lower])),
  );

  it.each(pairs)('%s stacks above %s', (upper, lower) => {
    expect(level(upper)).toBeGreaterThan(level(lower));
  });

  it('shows tooltips above the lanes\' menus, the dialogs and the notices', () => {
    for (const below of ['.sort-menu', '.tag-menu', '.favorite-context-menu', '.input-dialog-backdrop', '.app-toast', '.update-notification']) {
      expect(level('.fixed-tooltip')).toBeGreaterThan(level(below));
    }
  });
});

describe('class vocabulary', () => {
  const selectorText = rules.flatMap((rule) => rule.selectors).join('\n');

  it('styles every class the frame draws or toggles', () => {
    const classes = [
      // markup of the frame (views.ts, dom.ts, render.ts)
      'shell', 'lane', 'lane-tree', 'lane-list', 'lane-editor', 'tree-titlebar', 'file-toolbar', 'toolbar-button',
      'middle-sidebar-menu', 'tree', 'tree-empty', 'file-list', 'jira-board-shell', 'lane-resizer',
      'lane-resizer-tree', 'lane-resizer-list', 'empty-editor', 'app-toast', 'startup-error', 'fixed-tooltip',
      'auto-hide-scrollbar', 'is-scrollbar-active', 'is-below', 'is-lifted',
      // state classes the page toggles
      'is-sidebar-collapsed', 'is-jira-view', 'is-jira-editor-collapsed', 'is-jira-note-title-two-lines',
      'shell-note-window', 'shell-screenshot-window', 'is-resizing-lanes', 'is-active', 'is-selected', 'is-dragging',
      'drop-before', 'drop-after', 'is-note-drop-target', 'is-folder-drop-target', 'has-unresolved-conflict',
      'view-raw', 'view-rendered', 'code-theme-apple-notes-light', 'code-theme-github-remixed',
      'code-theme-jetbrains-light', 'image-display-half', 'image-display-thumbnail', 'ignore-empty-lines-modus',
      'is-visible',
    ];
    const missing = classes.filter((name) => !new RegExp(`\\.${name}(?![a-z-])`).test(selectorText));
    expect(missing).toEqual([]);
  });
});

describe('pseudo-elements', () => {
  const pseudo = rules.filter((rule) => rule.selectors.some((selector) => /::?(before|after)\b/.test(selector)));

  // WebKit resolves an element's ::before and ::after styles whenever a rule could give it one: a
  // rule reaching every element's pseudo-elements did that for each element of a long note.
  it('no rule reaches the pseudo-elements of every element', () => {
    const universal = pseudo.flatMap((rule) => rule.selectors).filter((selector) => /(^|[\s>+~(])\*?::?(before|after)\b/.test(selector));
    expect(universal).toEqual([]);
  });

  it('one that sets a size beside a border or padding sets its box sizing', () => {
    const sized = pseudo.filter(({ declarations }) => {
      const names = Object.keys(declarations);
      return names.some((name) => /^(width|height)$/.test(name)) && names.some((name) => /^(border|padding)/.test(name) && !/radius|color/.test(name));
    });
    expect(sized.filter((rule) => rule.declarations['box-sizing'] !== 'border-box').map((rule) => rule.selectors.join(', '))).toEqual([]);
    expect(sized.length).toBeGreaterThan(0);
  });
});
