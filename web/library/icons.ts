/** The lanes' glyphs: inline SVG drawn in the current text colour. */
const svg = (body: string, className = 'icon') =>
  `<svg class="${className}" viewBox="0 0 16 16" aria-hidden="true">${body}</svg>`;

export const FOLDER_GLYPH = svg(
  '<path d="M1.5 4.5a1 1 0 0 1 1-1h3.6l1.4 1.5h6a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="none" stroke="currentColor"/>',
);
export const TRASH_GLYPH = svg(
  '<path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 8.5h5.6l.7-8.5" fill="none" stroke="currentColor"/>',
);
export const NOTE_GLYPH = svg('<path d="M4 1.5h5.5L12.5 4.5v10h-8.5z M9.5 1.5v3h3" fill="none" stroke="currentColor"/>');
export const CHEVRON = svg('<path d="M6 4l4 4-4 4" fill="none" stroke="currentColor" stroke-width="1.5"/>');
export const CLOUD_GLYPH = svg(
  '<path d="M4.5 12.5a3 3 0 0 1-.3-6 4 4 0 0 1 7.6 1 2.5 2.5 0 0 1 .2 5z" fill="none" stroke="currentColor"/>',
  'icon tree-item-indicator',
);
export const BOARD_GLYPH = svg(
  '<path d="M2.5 3h3v10h-3zM6.5 3h3v7h-3zM10.5 3h3v5h-3z" fill="none" stroke="currentColor"/>',
  'icon tree-item-indicator',
);
export const AUDIO_GLYPH = svg('<path d="M3 6v4h2.5L9 13V3L5.5 6zM11 5.5a3.5 3.5 0 0 1 0 5" fill="none" stroke="currentColor"/>');
/** Three dots the size of the CJK font's midline ellipsis, which the interface font lacks (see ui/icons). */
export const DOTS = svg(
  '<path d="M1.83 9.88h1.34v1.84h-1.34zM7.16 9.88h1.34v1.84h-1.34zM12.49 9.88h1.34v1.84h-1.34z" fill="currentColor"/>',
);
export const FILTER_ICON = svg('<path d="M2 3.5h12l-4.5 5v4l-3 1.5v-5.5z" fill="none" stroke="currentColor"/>');
export const HIDE_EMPTY_ICON = svg(
  '<path d="M1.5 4.5a1 1 0 0 1 1-1h3.6l1.4 1.5h6a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z" fill="none" stroke="currentColor" stroke-dasharray="2 1.5"/>',
);
export const SEARCH_ICON = svg('<circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor"/><path d="M10.5 10.5l4 4" stroke="currentColor"/>');
export const SORT_ICON = svg('<path d="M4.5 2.5v11M2 11l2.5 2.5L7 11M11.5 13.5v-11M9 5l2.5-2.5L14 5" fill="none" stroke="currentColor"/>');
export const GEAR_ICON = svg(
  '<circle cx="8" cy="8" r="2.2" fill="none" stroke="currentColor"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" stroke="currentColor"/>',
);
export const DELETE_ICON = svg('<path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 8.5h5.6l.7-8.5M7 7v4M9 7v4" fill="none" stroke="currentColor"/>');
export const PIN_GLYPH = svg('<path d="M6 2h4l-.5 4 2 2.5h-7l2-2.5zM8 8.5V14" fill="none" stroke="currentColor"/>');
export const PLUS_ICON = svg('<path d="M8 3v10M3 8h10" stroke="currentColor" stroke-width="1.4"/>');
