/** The board's glyphs: inline SVG drawn in the current text colour (the same drawings as the list's). */
const svg = (body: string, className = 'icon') =>
  `<svg class="${className}" viewBox="0 0 16 16" aria-hidden="true">${body}</svg>`;

export const AUDIO_GLYPH = svg('<path d="M3 6v4h2.5L9 13V3L5.5 6zM11 5.5a3.5 3.5 0 0 1 0 5" fill="none" stroke="currentColor"/>');
export const SORT_ICON = svg('<path d="M4.5 2.5v11M2 11l2.5 2.5L7 11M11.5 13.5v-11M9 5l2.5-2.5L14 5" fill="none" stroke="currentColor"/>');
export const GEAR_ICON = svg(
  '<circle cx="8" cy="8" r="2.2" fill="none" stroke="currentColor"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" stroke="currentColor"/>',
);
export const DELETE_ICON = svg('<path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 8.5h5.6l.7-8.5M7 7v4M9 7v4" fill="none" stroke="currentColor"/>');
export const PLUS_ICON = svg('<path d="M8 3v10M3 8h10" stroke="currentColor" stroke-width="1.4"/>');
export const LAYOUT_ICON = svg('<path d="M2 3h3.5v10H2zM6.25 3h3.5v10h-3.5zM10.5 3H14v10h-3.5z" fill="none" stroke="currentColor"/>');
