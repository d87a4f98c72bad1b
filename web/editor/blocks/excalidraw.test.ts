// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { elementBounds, renderExcalidrawSource } from './excalidraw';

const parse = (svg: string) => new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
const draw = (elements: unknown[]) => parse(renderExcalidrawSource(JSON.stringify({ elements })));

describe('renderExcalidrawSource', () => {
  it('pads the union of the bounds and defines the arrow marker', () => {
    const svg = draw([
      { type: 'rectangle', x: 10, y: 20, width: 100, height: 50 },
      { type: 'arrow', x: 200, y: 0, points: [[0, 0], [-40, 90]] },
    ]);
    expect(svg.getAttribute('viewBox')).toBe('-18 -28 246 146');
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('aria-label')).toBe('Excalidraw drawing');
    const marker = svg.querySelector('marker#excalidraw-arrow')!;
    expect(marker.getAttribute('orient')).toBe('auto');
    expect(marker.querySelector('path')!.getAttribute('d')).toBe('M 0 0 L 8 4 L 0 8');
    expect(svg.querySelector('polyline')!.getAttribute('marker-end')).toBe('url(#excalidraw-arrow)');
  });

  it.each([
    [{ type: 'rectangle', x: 1, y: 2, width: 3, height: 4, roundness: { type: 3 } }, 'rect', { x: '1', y: '2', width: '3', height: '4', rx: '8' }],
    [{ type: 'ellipse', x: 0, y: 0, width: -20, height: 10 }, 'ellipse', { cx: '-10', cy: '5', rx: '10', ry: '5' }],
    [{ type: 'diamond', x: 0, y: 0, width: 10, height: 20 }, 'polygon', { points: '5,0 10,10 5,20 0,10' }],
    [{ type: 'line', x: 5, y: 5, points: [[0, 0], [10, 0], [10, 10]] }, 'polyline', { points: '5,5 15,5 15,15' }],
    [{ type: 'freedraw', x: 0, y: 0, width: 4, height: 6 }, 'polyline', { points: '0,0 4,6' }],
  ])('draws %j as a %s', (element, tag, attributes) => {
    const shape = draw([element]).querySelector(tag)!;
    for (const [name, value] of Object.entries(attributes)) expect(shape.getAttribute(name)).toBe(value);
  });

  it('applies the style fields', () => {
    const rect = draw([
      { type: 'rectangle', width: 10, height: 10, backgroundColor: '#ffc9c9', strokeColor: '#c92a2a', strokeWidth: 4, strokeStyle: 'dashed', opacity: 150, angle: Math.PI / 2 },
    ]).querySelector('rect')!;
    expect(rect.getAttribute('fill')).toBe('#ffc9c9');
    expect(rect.getAttribute('stroke')).toBe('#c92a2a');
    expect(rect.getAttribute('stroke-width')).toBe('4');
    expect(rect.getAttribute('stroke-dasharray')).toBe('8 6');
    expect(rect.getAttribute('opacity')).toBe('1');
    expect(rect.getAttribute('transform')).toBe('rotate(90 5 5)');
    const plain = draw([{ type: 'rectangle', backgroundColor: 'transparent', strokeStyle: 'dotted' }]).querySelector('rect')!;
    expect(plain.getAttribute('fill')).toBe('none');
    expect(plain.getAttribute('stroke')).toBe('#1e1e1e');
    expect(plain.getAttribute('stroke-dasharray')).toBe('2 5');
    expect(plain.hasAttribute('transform')).toBe(false);
  });

  it('sets text in lines with the alignment and font family', () => {
    const text = draw([{ type: 'text', x: 10, y: 10, width: 100, fontSize: 16, text: 'one\ntwo', textAlign: 'center', fontFamily: 2 }]).querySelector('text')!;
    expect(text.getAttribute('text-anchor')).toBe('middle');
    expect(text.getAttribute('x')).toBe('60');
    expect(text.getAttribute('y')).toBe('26');
    expect(text.getAttribute('font-family')).toBe('Arial, sans-serif');
    expect([...text.querySelectorAll('tspan')].map((span) => [span.textContent, span.getAttribute('dy')])).toEqual([
      ['one', '0'],
      ['two', '20'],
    ]);
    const bounds = elementBounds({ type: 'text', x: 0, y: 0, fontSize: 10, text: 'abcdefghij\nx' });
    expect(bounds.right).toBeCloseTo(57);
    expect(bounds.bottom).toBe(25);
  });

  it('cannot be made to inject markup or bad numbers', () => {
    const svg = draw([
      { type: 'text', x: 'NaN', y: Infinity, text: '</text><script>alert(1)</script>', strokeColor: '"><script>alert(2)</script>', fontSize: 'big' },
      { type: 'rectangle', x: '1e400', y: null, width: { valueOf: 5 }, height: [], backgroundColor: '" onload="alert(3)', angle: 'x' },
    ]);
    expect(svg.querySelector('script')).toBeNull();
    expect(svg.querySelector('rect')!.getAttributeNames().some((name) => name.startsWith('on'))).toBe(false);
    expect(svg.querySelector('tspan')!.textContent).toBe('</text><script>alert(1)</script>');
    expect(svg.getAttribute('viewBox')!.split(' ').every((value) => Number.isFinite(Number(value)))).toBe(true);
    const text = svg.querySelector('text')!;
    expect([text.getAttribute('x'), text.getAttribute('y'), text.getAttribute('font-size')]).toEqual(['0', '20', '20']);
  });

  it.each([
    ['{}', 'Expected an Excalidraw scene with an elements array.'],
    ['{"elements": {}}', 'Expected an Excalidraw scene with an elements array.'],
    ['{"elements": []}', 'The Excalidraw scene has no visible elements.'],
    ['{"elements": [{"type":"rectangle","isDeleted":true}, 3, null]}', 'The Excalidraw scene has no visible elements.'],
  ])('rejects %s', (source, message) => {
    expect(() => renderExcalidrawSource(source)).toThrow(message);
  });

  it('passes the JSON parser error through', () => {
    expect(() => renderExcalidrawSource('{')).toThrow(SyntaxError);
  });
});
