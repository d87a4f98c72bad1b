// What a new user meets at the window's default size (and, for the menus, at 1400 px): menus
// open inside the window above every lane, names and titles end in an ellipsis instead of being
// cut, the split view leaves the rendered side a usable width, the tutorial warning does not
// cover the note, attachment cards have room and an icon, rendered maths has the note's colour,
// and right-to-left blocks read right to left. Measured in the real engine (element at a point,
// boxes, computed styles); KESTOVA_E2E_SCREENSHOTS=<folder> saves a picture of each for a person.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import {
  appDataDir,
  freshDataHome,
  launchApp,
  pointerClick,
  RELEASE_NOTES_VERSION,
  saveScreenshot,
  seeingSlashMenu,
  selectText,
  visualReady,
  waitFor,
  writeJson,
} from '../harness.mjs';

const DEFAULT_WIDTH = 1155;
const LONG_FOLDER = 'Quarterly planning and review';
const LONG_TITLE = 'A note whose title is far too long for the note list lane to show in one line';
const NOTE_COUNT = 130;

/** Clicks the element through the page (no pointer needed for these checks). */
const click = ({ driver }, selector, text = null) =>
  driver.executeScript(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
     if (!el) throw new Error('nothing to click: ' + arguments[0] + ' ' + arguments[1]);
     el.click();`,
    selector,
    text,
  );

/**
 * The items of the open menu `menu` that the user cannot click: those whose centre lies outside
 * the window or where another element is drawn. Answers null while no such menu is open.
 */
const unreachable = ({ driver }, menu, items) =>
  driver.executeScript(
    `const menu = document.querySelector(arguments[0]);
     if (!menu || menu.getBoundingClientRect().height === 0) return null;
     return [...menu.querySelectorAll(arguments[1])].flatMap((item) => {
       const r = item.getBoundingClientRect();
       const x = r.left + r.width / 2, y = r.top + r.height / 2;
       const name = (item.getAttribute('aria-label') || item.textContent).trim().slice(0, 40);
       if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return [name + ' (outside the window)'];
       const hit = document.elementFromPoint(x, y);
       return hit && (hit === item || item.contains(hit)) ? [] : [name + ' (under ' + (hit?.className || hit?.tagName) + ')'];
     });`,
    menu,
    items,
  );

/** How far the open menu's top lies below the bottom of its button (negative: it covers it). */
const belowButton = ({ driver }, menu, button) =>
  driver.executeScript(
    `return document.querySelector(arguments[0]).getBoundingClientRect().top - document.querySelector(arguments[1]).getBoundingClientRect().bottom`,
    menu,
    button,
  );

/** Whether the text of the element `selector` is cut, and whether it ends in an ellipsis. */
async function cutText({ driver }, selector) {
  const text = await driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     return { cut: el.scrollWidth > el.clientWidth + 1, ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' };`,
    selector,
  );
  assert.ok(text, `no ${selector}`);
  return text;
}

async function setWidth(app, width) {
  await app.driver.manage().window().setRect({ width, height: 800 });
  await waitFor(app, `return innerWidth === arguments[0]`, `a ${width} px wide window`, 5000, width);
}

describe('layout at the default size', () => {
  let app;
  let notes;
  let long;

  /** Opens the note of the first root whose list title holds `title`, showing that root first. */
  async function openNote(title) {
    await click(app, `.tree-item[data-folder="${encodeURIComponent(notes)}"]`);
    await waitFor(app, `return [...document.querySelectorAll('.file-item')].some((e) => e.textContent.includes(arguments[0]))`, `the note ${title}`, 10000, title);
    await click(app, '.file-item', title);
  }

  before(async () => {
    const dataHome = freshDataHome();
    notes = join(dataHome, 'Notes');
    // A root of its own, so that the many notes stay out of the first root's list.
    long = join(dataHome, 'Archive', LONG_FOLDER);
    mkdirSync(notes, { recursive: true });
    mkdirSync(long, { recursive: true });
    for (let index = 1; index < NOTE_COUNT; index += 1) writeFileSync(join(long, `Note ${index}.md`), `# Note ${index}\n\nText ${index}.\n`);
    writeFileSync(join(long, 'Long title.md'), `# ${LONG_TITLE}\n\nIts text.\n`);
    writeFileSync(join(notes, 'Trip.md'), `# Trip\n\n${'Pack the bags and check the tickets. '.repeat(40)}\n\nLast line of the trip.\n`);
    writeFileSync(
      join(notes, 'Maths.md'),
      '# Maths\n\nInline $x^2$ here.\n\n$$\nE = mc^2\n$$\n\n```mhchem\n\\ce{H2O}\n```\n\n```asciimath\nsum_(i=1)^n i\n```\n',
    );
    writeFileSync(join(notes, 'Arabic.md'), '# مرحبا\n\nهذه ملاحظة باللغة العربية.\n\nAn English line.\n');
    mkdirSync(join(notes, 'files'));
    writeFileSync(join(notes, 'files', 'Report.pdf'), '%PDF-1.4\n');
    writeFileSync(join(notes, 'Files.md'), '# Files\n\n[Report.pdf](files/Report.pdf)\n');
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [notes, join(dataHome, 'Archive')]);
    writeJson(join(dataDir, 'app-state.json'), {
      activeFolder: notes,
      activeFile: join(notes, 'Trip.md'),
      editorViewMode: 'rendered',
      dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION],
    });
    app = await launchApp({ dataHome });
    await visualReady(app, '/Trip.md');
    assert.equal(await app.driver.executeScript('return innerWidth'), DEFAULT_WIDTH, 'the window does not open at its default size');
  });

  after(async () => {
    await app?.stop();
  });

  it('opens the editor actions and display settings inside the window, above the lanes, at both widths', async () => {
    for (const width of [DEFAULT_WIDTH, 1400]) {
      await setWidth(app, width);
      if (width === DEFAULT_WIDTH) {
        await click(app, '.editor-actions-menu-button');
        const blocked = await waitFor(app, `return document.querySelector('.editor-actions-menu') !== null`, 'the actions menu');
        assert.ok(blocked);
        await saveScreenshot(app, `actions-menu-${width}`);
        assert.deepEqual(await unreachable(app, '.editor-actions-menu', 'button'), []);
        assert.ok((await belowButton(app, '.editor-actions-menu', '.editor-actions-menu-button')) >= 0, 'the actions menu covers its button');
        await click(app, '.editor-actions-menu-button');
      }
      await click(app, '.editor-display-settings-button');
      await waitFor(app, `return document.querySelector('.editor-display-settings-menu') !== null`, 'the display settings');
      await saveScreenshot(app, `display-settings-${width}`);
      assert.deepEqual(await unreachable(app, '.editor-display-settings-menu', 'button, input'), [], `at ${width} px`);
      assert.ok((await belowButton(app, '.editor-display-settings-menu', '.editor-display-settings-button')) >= 0, `the display settings cover their button at ${width} px`);
      // Nothing spills out of the menu and no label runs into its switch or the slider's ticks.
      const clashes = await app.driver.executeScript(`
        const menu = document.querySelector('.editor-display-settings-menu').getBoundingClientRect();
        const out = [];
        const inside = (r) => r.left >= menu.left - 0.5 && r.right <= menu.right + 0.5;
        const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
        for (const row of document.querySelectorAll('.editor-display-settings-item')) {
          const label = row.querySelector('.editor-display-settings-label').getBoundingClientRect();
          const knob = row.querySelector('.editor-display-settings-switch').getBoundingClientRect();
          if (!inside(label) || overlap(label, knob)) out.push(row.textContent);
          for (const text of row.querySelectorAll('.settings-menu-row-title, .settings-menu-row-help')) {
            if (text.scrollWidth > text.clientWidth + 1 && getComputedStyle(text).textOverflow !== 'ellipsis') out.push('spills: ' + text.textContent);
          }
        }
        const ticks = [...document.querySelectorAll('.attachment-preview-ticks > span')].map((t) => t.getBoundingClientRect());
        for (let i = 1; i < ticks.length; i += 1) if (ticks[i].left < ticks[i - 1].right) out.push('ticks overlap');
        const slider = document.querySelector('.attachment-preview-slider').getBoundingClientRect();
        if (ticks.some((t) => overlap(t, slider))) out.push('ticks over the slider');
        return out;`);
      assert.deepEqual(clashes, [], `at ${width} px`);
      await click(app, '.editor-display-settings-button');
    }
    await setWidth(app, DEFAULT_WIDTH);
  });

  it('opens the image display menu of the actions menu with every choice in reach and the chosen one checked', async () => {
    await click(app, '.editor-actions-menu-button');
    await waitFor(app, `return document.querySelector('.editor-actions-menu') !== null`, 'the actions menu');
    await click(app, '.editor-actions-menu .image-display-button');
    await waitFor(app, `return document.querySelector('.editor-actions-menu .image-display-menu') !== null`, 'the image display menu');
    await saveScreenshot(app, 'image-display-menu');
    assert.deepEqual(await unreachable(app, '.editor-actions-menu .image-display-menu', '[data-image-display-mode]'), []);
    const checked = await app.driver.executeScript(`
      return [...document.querySelectorAll('.editor-actions-menu .image-display-menu [data-image-display-mode]')]
        .map((item) => item.textContent + (getComputedStyle(item, '::before').content.includes('✓') ? ' ✓' : ''));`);
    assert.deepEqual(checked, ['Full size ✓', '50%', 'Thumbnails']);
    await click(app, '.editor-actions-menu [data-image-display-mode="thumbnail"]');
    await waitFor(app, `return document.querySelector('.lane-editor .block-preview.image-display-thumbnail') !== null`, 'the thumbnails');
    // Back to full size, as the other steps expect.
    if (!(await app.driver.executeScript(`return document.querySelector('.editor-actions-menu') !== null`))) await click(app, '.editor-actions-menu-button');
    await click(app, '.editor-actions-menu .image-display-button');
    await click(app, '.editor-actions-menu [data-image-display-mode="full"]');
    if (await app.driver.executeScript(`return document.querySelector('.editor-actions-menu') !== null`)) await click(app, '.editor-actions-menu-button');
    await waitFor(app, `return document.querySelector('.lane-editor .block-preview.image-display-full') !== null`, 'the full size');
  });

  it('keeps every item of the slash menu\'s Media tab where it can be clicked', () => seeingSlashMenu(app, async () => {
    await selectText(app, 'Pack the bags', 'before');
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ENTER, Key.ARROW_UP, '/');
    await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"] .menu-groups li[data-index]') !== null`, 'the slash menu');
    // The kit's tabs answer the pointer, not a click event.
    await pointerClick(app, '.milkdown-slash-menu[data-show="true"] .tab-group li', 'Media');
    await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"] .tab-group li.selected')?.textContent.includes('Media')`, 'the Media tab');
    // The list scrolls smoothly to the tab's group: wait until it rests.
    await waitFor(
      app,
      `const top = document.querySelector('.milkdown-slash-menu[data-show="true"] .menu-groups').scrollTop;
       const rested = top === window.__slashTop;
       window.__slashTop = top;
       return rested;`,
      'the list at rest',
    );
    await saveScreenshot(app, 'slash-menu-media');
    const items = await app.driver.executeScript(
      `return [...document.querySelectorAll('.milkdown-slash-menu[data-show="true"] .menu-group')].find((g) => g.textContent.includes('Media'))
         .querySelectorAll('li').length`,
    );
    assert.equal(items, 2);
    assert.deepEqual(await unreachable(app, '.milkdown-slash-menu[data-show="true"]', '.menu-group:last-child li'), []);
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await waitFor(app, `return document.querySelector('.milkdown-slash-menu[data-show="true"]') === null`, 'the menu closed');
  }));

  it('ends long folder names and note titles in an ellipsis and shows a whole count', async () => {
    await click(app, '.tree-item', LONG_FOLDER);
    await waitFor(app, `return document.querySelectorAll('.file-item').length >= arguments[0]`, 'the long folder', 10000, 20);
    await saveScreenshot(app, 'names');
    const name = await cutText(app, `.tree-item[data-folder="${encodeURIComponent(long)}"] .tree-item-name > span:first-child`);
    const room = await app.driver.executeScript(`
      const item = [...document.querySelectorAll('.tree-item')].find((e) => e.textContent.includes(arguments[0]));
      const name = item.querySelector('.tree-item-name > span').getBoundingClientRect();
      const counts = item.querySelector('.tree-item-counts');
      return { gap: counts.getBoundingClientRect().left - name.right, countsCut: counts.scrollWidth > counts.clientWidth + 1 };`, LONG_FOLDER);
    assert.ok(!name.cut || name.ellipsis, 'the folder name is cut without an ellipsis');
    assert.ok(room.gap < 40, `the folder name stops ${room.gap} px before the counts`);
    assert.equal(room.countsCut, false, 'the folder counts are clipped');
    const title = await cutText(app, `.file-item[data-file="${encodeURIComponent(join(long, 'Long title.md'))}"] .file-item-title > span[dir]`);
    assert.deepEqual([title.cut, title.ellipsis], [true, true], 'the note title is cut without an ellipsis');
    await openNote('Trip');
    await visualReady(app, '/Trip.md');
  });

  it('leaves each side of the split view a usable width', async () => {
    await openNote('Trip');
    await visualReady(app, '/Trip.md');
    await click(app, '.editor-view-button[data-editor-view="split"]');
    const panes = await waitFor(
      app,
      `const shell = document.querySelector('.protyle-shell:not(.view-raw):not(.view-rendered)');
       const preview = shell?.querySelector('.block-preview');
       if (!preview) return null;
       return { source: shell.querySelector('#markdown-source').getBoundingClientRect().width, rendered: preview.getBoundingClientRect().width };`,
      'the split view',
    );
    await saveScreenshot(app, 'split-view-default');
    assert.ok(panes.source >= 240 && panes.rendered >= 240, `source ${panes.source} px, rendered ${panes.rendered} px`);
    await click(app, '.editor-view-button[data-editor-view="rendered"]');
    await visualReady(app, '/Trip.md');
  });

  it('gives an attachment card room around its text and an icon', async () => {
    await openNote('Files');
    const card = await waitFor(
      app,
      `const card = document.querySelector('.lane-editor .visual-attachment-card, .lane-editor .visual-attachment-card-content');
       if (!card) return null;
       const style = getComputedStyle(card);
       const icon = getComputedStyle(card, '::before');
       return { padding: [style.paddingTop, style.paddingLeft], icon: icon.content !== 'none' && icon.content !== '' && parseFloat(icon.width) > 0 };`,
      'the attachment card',
    );
    await saveScreenshot(app, 'attachment-card');
    assert.ok(parseFloat(card.padding[0]) >= 6 && parseFloat(card.padding[1]) >= 8, `padding ${card.padding}`);
    assert.equal(card.icon, true, 'the card has no icon');
  });

  it('renders display maths, chemistry and AsciiMath in the colour of inline maths', async () => {
    await openNote('Maths');
    const colours = await waitFor(
      app,
      `const pane = document.querySelector('.lane-editor .block-preview');
       if (!pane) return null;
       const inline = pane.querySelector('.github-inline-math-preview .katex, .katex:not(.katex-display .katex)');
       const blocks = [...pane.querySelectorAll(':is(.math-notation-preview, .mhchem-notation-preview, .asciimath-notation-preview, .github-display-math-preview) .katex')];
       if (!inline || blocks.length < 3) return null;
       return { inline: getComputedStyle(inline).color, blocks: blocks.map((b) => getComputedStyle(b).color) };`,
      'the rendered maths',
      20000,
    );
    await saveScreenshot(app, 'maths');
    for (const colour of colours.blocks) assert.equal(colour, colours.inline);
  });

  it('lays out right-to-left blocks right to left, in the editor and in the list', async () => {
    await openNote('مرحبا');
    await visualReady(app, '/Arabic.md');
    const directions = await app.driver.executeScript(`
      const surface = document.querySelector('.lane-editor .ProseMirror');
      const block = (text) => [...surface.querySelectorAll('p, h1')].find((e) => e.textContent.includes(text));
      const title = [...document.querySelectorAll('.file-item-title > span')].find((e) => e.textContent.includes('مرحبا'));
      return [getComputedStyle(block('مرحبا')).direction, getComputedStyle(block('العربية')).direction,
              getComputedStyle(block('English')).direction, getComputedStyle(title).direction];`);
    await saveScreenshot(app, 'right-to-left');
    assert.deepEqual(directions, ['rtl', 'rtl', 'ltr', 'rtl']);
  });
});

describe('layout of the board and the tutorial at the default size', () => {
  let app;

  before(async () => {
    const dataHome = freshDataHome();
    const notes = join(dataHome, 'Notes');
    const board = join(notes, 'Board');
    for (const lane of ['Todo', 'Doing']) mkdirSync(join(board, lane), { recursive: true });
    writeFileSync(join(board, 'Todo', 'Card.md'), `# ${LONG_TITLE}\n\nText.\n`);
    writeFileSync(join(board, 'Doing', 'Other.md'), '# Other\n\nText.\n');
    const dataDir = appDataDir(dataHome);
    writeJson(join(dataDir, 'folder-roots.json'), [notes]);
    writeJson(join(dataDir, 'notes-metadata.json'), { folders: { [board]: { jiraView: true } }, notes: {} });
    writeJson(join(dataDir, 'app-state.json'), { activeFolder: board, dismissedReleaseNotesVersions: [RELEASE_NOTES_VERSION] });
    app = await launchApp({ dataHome });
    await waitFor(app, `return document.querySelectorAll('.jira-card').length === 2`, 'the board', 20000);
  });

  after(async () => {
    await app?.stop();
  });

  it('shows the whole view switch and ends card titles in an ellipsis', async () => {
    await click(app, '.jira-card', 'A note whose');
    await waitFor(app, `return document.querySelector('.lane-editor .editor-view-button[data-editor-view="rendered"]') !== null`, 'the editor');
    await saveScreenshot(app, 'board');
    const button = await app.driver.executeScript(`
      const r = document.querySelector('.lane-editor .editor-view-button[data-editor-view="rendered"]').getBoundingClientRect();
      const lane = document.querySelector('.lane-editor').getBoundingClientRect();
      return { right: r.right, laneRight: Math.min(lane.right, innerWidth) };`);
    assert.ok(button.right <= button.laneRight, `the "Visual editor" button ends at ${button.right}, the lane at ${button.laneRight}`);
    // Each header button holds its glyphs: none spills onto its neighbours.
    const spilling = await app.driver.executeScript(`
      return [...document.querySelectorAll('.lane-editor .editor-header .toolbar-button')].flatMap((button) => {
        const box = button.getBoundingClientRect();
        if (box.width === 0) return [];
        const range = document.createRange();
        range.selectNodeContents(button);
        const content = range.getBoundingClientRect();
        return content.left < box.left - 0.5 || content.right > box.right + 0.5 ? [button.getAttribute('aria-label') + ': ' + content.width.toFixed(1) + ' px in ' + box.width.toFixed(1)] : [];
      });`);
    assert.deepEqual(spilling, [], 'header buttons whose glyphs spill out');
    const title = await cutText(app, '.jira-card.is-active .jira-card-title > span:last-child');
    assert.deepEqual([title.cut, title.ellipsis], [true, true], 'the card title is cut without an ellipsis');
  });

  it('keeps the whole view switch beside the board in every language', async () => {
    const chooseLocale = async (locale) => {
      await click(app, '.file-settings-button');
      await click(app, '[data-settings-tab="language"]');
      await click(app, '[data-locale-picker="app"] .locale-picker-trigger');
      await click(app, `[data-locale-picker="app"] [data-locale-option="${locale}"]`);
      await waitFor(app, `return document.documentElement.lang === arguments[0]`, `the page in ${locale}`, 10000, locale);
      await click(app, '.settings-close-button');
    };
    const cut = {};
    // The image display button is named with the chosen display, in the page's language too.
    const imageDisplay = {};
    const imageDisplayLabel = () => app.driver.executeScript(`return document.querySelector('.lane-editor .image-display-button')?.getAttribute('aria-label') ?? null`);
    for (const locale of ['de', 'ja', 'zh-CN', 'zh-HK', 'en']) {
      await chooseLocale(locale);
      await saveScreenshot(app, `board-header-${locale}`);
      imageDisplay[locale] = await imageDisplayLabel();
      if (imageDisplay[locale] === null) {
        // In a narrow header the button lies in the actions menu.
        await click(app, '.editor-actions-menu-button');
        imageDisplay[locale] = await waitFor(app, `return document.querySelector('.lane-editor .image-display-button')?.getAttribute('aria-label')`, 'the image display button');
        await click(app, '.editor-actions-menu-button');
        await waitFor(app, `return document.querySelector('.editor-actions-menu') === null`, 'the actions menu closed');
      }
      const buttons = await app.driver.executeScript(`
        const lane = document.querySelector('.lane-editor').getBoundingClientRect();
        const laneRight = Math.min(lane.right, innerWidth);
        return [...document.querySelectorAll('.lane-editor .editor-view-button')].flatMap((button) => {
          const box = button.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(button);
          const text = range.getBoundingClientRect();
          if (box.right > laneRight + 0.5) return [button.textContent + ' ends at ' + box.right + ', the lane at ' + laneRight];
          return text.width > button.clientWidth + 0.5 ? [button.textContent + ' is cut'] : [];
        });`);
      if (buttons.length > 0) cut[locale] = buttons;
    }
    assert.deepEqual(cut, {});
    assert.deepEqual(imageDisplay, {
      de: 'Festlegen, wie Bilder angezeigt werden: Volle Größe',
      ja: '画像の表示方法を選択: 原寸',
      'zh-CN': '选择图片的显示方式: 原始大小',
      'zh-HK': '選擇圖片的顯示方式: 原始大小',
      en: 'Select how images are displayed: Full size',
    });
  });

  it('keeps the tutorial warning off the note text', async () => {
    const tutorial = await waitFor(
      app,
      `const root = [...document.querySelectorAll('.tree-item')].find((e) => e.textContent.includes('Tutorial'));
       return root ? root.dataset.folder : null;`,
      'the tutorial folder',
    );
    await click(app, `.tree-item[data-folder="${tutorial}"]`);
    await waitFor(app, `return document.querySelector('.file-item') !== null`, 'the tutorial notes');
    await click(app, '.file-item');
    const boxes = await waitFor(
      app,
      `const warning = document.querySelector('.tutorial-reset-warning');
       const pane = [...document.querySelectorAll('.lane-editor .block-preview, .lane-editor #markdown-source')].find((e) => e.getBoundingClientRect().height > 0);
       if (!warning || !pane) return null;
       return { warning: warning.getBoundingClientRect().top, pane: pane.getBoundingClientRect().bottom };`,
      'the tutorial warning',
      20000,
    );
    await saveScreenshot(app, 'tutorial-warning');
    assert.ok(boxes.warning >= boxes.pane - 0.5, `the warning starts at ${boxes.warning}, over the note that ends at ${boxes.pane}`);
  });
});
