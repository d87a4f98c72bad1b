import { describe, expect, it } from 'vitest';
import {
  attachmentCounts,
  attachmentPreviews,
  attachmentReferences,
  attachmentSummary,
  cardMeta,
  cleanFolderName,
  coverArtCss,
  encodeUnreserved,
  isLocalReference,
  noteAttachmentUrl,
  noteImageUrl,
  sizeText,
  sourceExtension,
  sourceFileName,
  sourceOfNoteImageUrl,
  typeLabel,
} from './attachments';

describe('asset addresses', () => {
  it.each([
    ['/n/Trip (2024)/a.md', 'images/x.png'],
    ['/n/a b/c.md', 'images/My%20Photo.png'],
    ['/n/Día/ü.md', 'imágenes/ß 100%.png'],
    ["/n/it's!*~/a.md", '../x+y&z=1#?.png'],
  ])('%s + %s survives the image address', (note, source) => {
    const url = noteImageUrl(note, source);
    expect(url).toMatch(/^notes-image:\/\/asset\?note=[A-Za-z0-9%._~-]*&src=[A-Za-z0-9%._~-]*$/);
    expect(sourceOfNoteImageUrl(url)).toBe(source);
    const attachment = new URL(noteAttachmentUrl(note, source));
    expect([attachment.host, attachment.pathname]).toEqual(['asset', '/']);
    expect([attachment.searchParams.get('note'), attachment.searchParams.get('src')]).toEqual([note, source]);
  });

  it('escapes everything but unreserved characters', () => {
    expect(encodeUnreserved("a-_.~!*'() /%é")).toBe('a-_.~%21%2A%27%28%29%20%2F%25%C3%A9');
  });

  it.each(['https://x.test/a?src=b', 'notes-image://other?src=a', 'notes-image:/asset?src=a'])('%s is no image address of ours', (text) => {
    expect(sourceOfNoteImageUrl(text)).toBeNull();
  });
});

describe('local references', () => {
  it.each([
    ['images/photo.png', true],
    ['./photo.png', true],
    ['my photo.png', true],
    ['photo_1.png', true],
    ['', true],
    ['photo.png', false],
    ['report.final.pdf', false],
    ['docs.test/page', false],
    ['www.example.com', false],
    ['HTTPS://x', false],
    ['mailto:a@b', false],
    ['[see](http://x)', false],
    ['\\(https:\\\\x', false],
    ['#anchor', false],
    ['data:image/png;base64,', false],
    ['Blob:x', false],
    ['notes-image://asset?x', false],
    ['notes-attachment://asset/?x', false],
  ])('%j → %s', (target, local) => {
    expect(isLocalReference(target)).toBe(local);
  });

  it.each([
    ['img/A.PNG?x=1', '.png'],
    ['a/b.tar.gz#frag', '.gz'],
    ['dir.v2/README', ''],
    ['a\\b\\C.Mp3', '.mp3'],
    ['x/%E2%82%AC.PDF', '.pdf'],
    ['x/bad%E2.pdf', '.pdf'],
  ])('extension of %j is %j', (source, extension) => {
    expect(sourceExtension(source)).toBe(extension);
  });

  it.each([
    ['images/My%20Photo.png', 'My Photo.png'],
    ['a\\b%2Fc.pdf/', 'b/c.pdf'],
    ['x/%ZZ.png', '%ZZ.png'],
    ['/', ''],
  ])('file name of %j is %j', (source, name) => {
    expect(sourceFileName(source)).toBe(name);
  });
});

describe('counts, previews and summary of a note text', () => {
  const note = [
    '![a](images/a.png) ![a again](images/a.png "t") ![web](https://x.test/a.png) ![bare](photo.png) ![dot](./photo.png)',
    '<img src="images/b.gif"> <img src=images/c.webp>',
    '[Song](audio/song.mp3) [Old](audio/old.aiff) [Budget](files/budget.xlsx) [Report.pdf](files/7f3a)',
    '[Other note](Other.md) [pic link](images/a.png) [site](www.example.com) <a href="files/x.zip">z</a>',
    '<audio src="a/b.ogg"></audio> [spaced](<files/with space.txt>)',
    String.raw`![Fig \[1\]](images/fig.png "Fig \[1]") [a \] b](files/notes.txt)`,
    '![a [b] c](images/paired.png "t")',
  ].join('\n');

  it('counts each local occurrence by kind', () => {
    expect(attachmentCounts(note)).toEqual({ images: 7, audio: 3, other: 5 });
  });

  it('lists distinct previews, images first, taking a missing extension from the label', () => {
    expect(attachmentPreviews(note).map((p) => `${p.kind} ${p.source} ${p.extension}`)).toEqual([
      'image images/a.png .png',
      'image ./photo.png .png',
      'image images/fig.png .png',
      'image images/paired.png .png',
      'image images/b.gif .gif',
      'image images/c.webp .webp',
      'file audio/song.mp3 .mp3',
      'file audio/old.aiff .aiff',
      'file files/budget.xlsx .xlsx',
      'file files/7f3a .pdf',
      'file files/with space.txt .txt',
      'file files/notes.txt .txt',
      'file files/x.zip .zip',
      'file a/b.ogg .ogg',
    ]);
  });

  it.each([
    [{ images: 0, audio: 0, other: 0 }, ''],
    [{ images: 1, audio: 0, other: 0 }, 'Contains files: 1 image'],
    [{ images: 2, audio: 0, other: 1 }, 'Contains files: 2 images, 1 other file'],
    [{ images: 0, audio: 3, other: 2 }, 'Contains files: 3 audio, 2 other files'],
  ])('%j → %j', (counts, text) => {
    expect(attachmentSummary(counts)).toBe(text);
  });
});

describe('links the rules read in a note text', () => {
  it.each<[string, string, string[]]>([
    ['one opening the text', '[a](x.pdf) tail', ['a x.pdf']],
    ['two apart', 'see [a](x.pdf), [b](<y z.pdf>)', ['a x.pdf', 'b y z.pdf']],
    ['one right after another: only the first, which took the ")" before the second', '[a](x.pdf)[b](y.pdf)', ['a x.pdf']],
    ['one right after an image', '![i](a.png)[l](b.txt)', ['l b.txt']],
    ['an image, an escaped bracket: none', '![i](a.png) \\[a](b) !\\[a](b)', []],
    ['a bracket before one: part of its label', 'x [[a](b)', ['[a b']],
  ])('%s', (_name, text, expected) => {
    const [, , links] = JSON.parse(attachmentReferences(text)) as [unknown, unknown, Array<{ label: string; target: string }>];
    expect(links.map((link) => `${link.label} ${link.target}`)).toEqual(expected);
  });
});

describe('card texts', () => {
  it.each([
    [Number.NaN, ''],
    [-1, ''],
    [Infinity, ''],
    [0, '0 B'],
    [500, '500 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [3.4 * 1024 * 1024, '3.4 MB'],
    [5 * 1024 ** 5, '5120 TB'],
  ])('size %s → %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['a/Report.pdf', 'PDF document'],
    ['b.DOCX', 'Word document'],
    ['budget.xlsx', 'Excel spreadsheet'],
    ['deck.ppt', 'PowerPoint presentation'],
    ['x.zip', 'ZIP archive'],
    ['x.csv', 'CSV file'],
    ['x.txt', 'Text file'],
    ['x.json', 'JSON file'],
    ['x.aiff', 'AIFF file'],
    ['README', 'File'],
    [noteAttachmentUrl('/n/a.md', 'files/r.pdf'), 'PDF document'],
  ])('%j is a %j', (name, label) => {
    expect(typeLabel(name)).toBe(label);
  });

  it.each([
    ['files/budget.xlsx', null, false, 'Excel spreadsheet'],
    ['files/budget.xlsx', { name: 'budget.xlsx', sizeBytes: 2048 }, false, 'Excel spreadsheet · 2.0 KB'],
    ['files/budget.xlsx', null, true, 'File'],
    ['a/Song.MP3', null, false, '.mp3 audio'],
    ['a/song.mp3', { name: 'song.mp3', sizeBytes: 3.4 * 1024 * 1024 }, false, '.mp3 audio · 3.4 MB'],
    ['a/old.aiff', null, false, 'AIFF file'],
  ])('meta of %j with %j', (target, details, failed, meta) => {
    expect(cardMeta(target, details, failed)).toBe(meta);
  });
});

describe('cover art', () => {
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', 'url("data:image/png;base64,iVBORw0KGgo=")'],
    ['data:IMAGE/JPEG;base64,/9j/4A==', 'url("data:IMAGE/JPEG;base64,/9j/4A==")'],
    ['data:image/webp;base64,UklG', 'url("data:image/webp;base64,UklG")'],
    ['data:image/svg+xml;base64,PHN2Zz4=', null],
    ['data:text/html;base64,PGI+', null],
    ['data:image/png;base64,AA") ; background: url("x', null],
    ['data:image/png,raw', null],
    ['https://x.test/a.png', null],
    ['', null],
    [null, null],
  ])('%j → %j', (dataUrl, css) => {
    expect(coverArtCss(dataUrl)).toBe(css);
  });
});

describe('folder name of an insert', () => {
  it.each([
    ['', true, 'images'],
    ['   ', false, 'attachments'],
    ['  My   pics ', true, 'My pics'],
    ['a/b\\c:d', true, 'a-b-c-d'],
    ['..', false, 'attachments'],
    ['.', true, 'images'],
    ['../../etc', true, '..-..-etc'],
    ['/abs', false, '-abs'],
  ])('%j (image %s) → %j', (requested, image, name) => {
    expect(cleanFolderName(requested, image)).toBe(name);
  });
});
