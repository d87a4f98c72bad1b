import { describe, expect, it } from 'vitest';
import { attachmentLabel, copyForInsert, failureMessage, imageAltText, insertIntoText, insertItemOf, type InsertDeps } from './insert';

function fakeDeps(answers: Array<string | null>) {
  const asked: string[] = [];
  const copied: string[] = [];
  const deps: InsertDeps = {
    askText: async (options) => {
      asked.push(`${options.id}=${options.value}`);
      return answers.shift() ?? null;
    },
    copyImage: async (_note, path, folder) => {
      copied.push(`image ${path} → ${folder}`);
      const name = path.split('/').pop()!;
      return { markdownPath: `${folder || 'images'}/${encodeURIComponent(name)}`, fileName: name };
    },
    copyAttachment: async (_note, path, folder) => {
      copied.push(`file ${path} → ${folder}`);
      const name = path.split('/').pop()!;
      return { markdownPath: `${folder || 'attachments'}/${encodeURIComponent(name)}`, fileName: name };
    },
  };
  return { deps, asked, copied };
}

const items = ['/in/Beach Day.JPG', '/in/b.png', '/in/Report [v2].pdf'].map((path) => insertItemOf(path));

describe('copying files for an insert', () => {
  it('asks for the image folder, then the attachment folder, and keeps the drop order', async () => {
    const { deps, asked, copied } = fakeDeps([' my/pics ', '']);
    const text = await copyForInsert('/n/a.md', items, deps);
    expect(asked).toEqual(['image-folder-name=images', 'attachment-folder-name=attachments']);
    expect(copied).toEqual(['image /in/Beach Day.JPG → my-pics', 'image /in/b.png → my-pics', 'file /in/Report [v2].pdf → attachments']);
    expect(text).toBe('![Beach Day](my-pics/Beach%20Day.JPG)\n\n![b](my-pics/b.png)\n\n[Report v2 .pdf](attachments/Report%20%5Bv2%5D.pdf)');
  });

  it.each([
    ['the image folder', [null]],
    ['the attachment folder', ['images', null]],
  ])('cancelling %s copies nothing', async (_name, answers) => {
    const { deps, copied } = fakeDeps(answers);
    expect(await copyForInsert('/n/a.md', items, deps)).toBeNull();
    expect(copied).toEqual([]);
  });

  it('asks only for the folders the items need', async () => {
    const { deps, asked } = fakeDeps(['x']);
    await copyForInsert('/n/a.md', [insertItemOf('/in/a.mp3')], deps);
    expect(asked).toEqual(['attachment-folder-name=attachments']);
  });

  it('rejects on a failed copy', async () => {
    const { deps } = fakeDeps(['images']);
    deps.copyImage = async () => Promise.reject(new Error('Only local attachment files are supported.'));
    await expect(copyForInsert('/n/a.md', [insertItemOf('/in/a.png')], deps)).rejects.toThrow('Only local');
  });

  it.each([
    ['photo.final.png', 'photo.final'],
    ['.png', '.png'],
    ['  .x', 'Image'],
    ['noext', 'noext'],
  ])('alt text of %j is %j', (name, alt) => {
    expect(imageAltText(name)).toBe(alt);
  });

  it.each([
    [{ markdownPath: 'a/b.pdf', fileName: 'x\n\n[y]  z.pdf' }, 'x y z.pdf'],
    [{ markdownPath: 'a/b%20c.pdf', fileName: '' }, 'b c.pdf'],
    [{ markdownPath: '', fileName: '[]' }, 'Attachment'],
  ])('label of %j is %j', (copy, label) => {
    expect(attachmentLabel(copy)).toBe(label);
  });
});

describe('the alert of a failed insert', () => {
  it.each([
    ['a folder refused by the back end', 'Only files can be attached to notes.', 'Could not insert file. Only files can be attached to notes.'],
    ['a refusal with blanks around it', ' Permission denied\n', 'Could not insert file. Permission denied'],
    ["the page's own error", new Error('The pasted image is empty.'), 'The pasted image is empty.'],
    ['an empty refusal', '  ', 'Could not insert file.'],
    ['an error without a message', new Error(''), 'Could not insert file.'],
    ['anything else', { code: 1 }, 'Could not insert file.'],
  ])('%s', (_what, error, expected) => {
    expect(failureMessage(error, 'Could not insert file.')).toBe(expected);
  });
});

describe('inserting into the raw text', () => {
  const I = '![i](images/i.png)';
  it.each([
    ['empty note', '', 0, `${I}`],
    ['after a text line', 'one\ntwo', 1, `one\n\n${I}\n\ntwo`],
    ['at an empty line', 'one\n\n\ntwo', 5, `one\n\n${I}\n\ntwo`],
    ['at the end', 'one\n', 4, `one\n\n${I}`],
    ['before a blank line', 'one\n\ntwo', 0, `one\n\n${I}\n\ntwo`],
  ])('%s', (_name, text, caret, expected) => {
    const result = insertIntoText(text, I, caret);
    expect(result.text).toBe(expected);
    expect(result.text.slice(result.caret - I.length, result.caret)).toBe(I);
  });

  it.each([
    ['', I],
    ['text\n\n\n', `text\n\n${I}`],
  ])('without a caret %j is appended after a blank line', (text, expected) => {
    expect(insertIntoText(text, I, null).text).toBe(expected);
  });
});
