/** The text-style menu's action names (light: the header's handlers check clicks against them). */

export type TextStyleAction =
  | 'bold'
  | 'italic'
  | 'underline'
  | 'strikethrough'
  | 'title'
  | 'heading'
  | 'subheading'
  | 'subsubheading'
  | 'text'
  | 'monospaced'
  | 'bullet-list'
  | 'dash-list'
  | 'numbered-list'
  | 'blockquote';

export const TEXT_STYLE_ACTIONS: readonly TextStyleAction[] = [
  'bold',
  'italic',
  'underline',
  'strikethrough',
  'title',
  'heading',
  'subheading',
  'subsubheading',
  'text',
  'monospaced',
  'bullet-list',
  'dash-list',
  'numbered-list',
  'blockquote',
];

