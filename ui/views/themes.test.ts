import { describe, expect, it } from 'vitest';
import { drawBackdrop, seededRandom, themeById, Themes, themeSwatch, themeVariables } from './themes';

/** The ridge paths of a backdrop, each as its list of [x, y] points. */
function ridges(svg: string): number[][][] {
  return [...svg.matchAll(/<path d="([^"]+)"/g)].map((m) =>
    [...m[1].matchAll(/L(-?[\d.]+) (-?[\d.]+)/g)].map((p) => [Number(p[1]), Number(p[2])]),
  );
}

describe('theme list', () => {
  it('holds the 19 themes in order with unique ids', () => {
    expect(Themes.map((t) => t.id)).toEqual([
      'lark-day', 'lark-night', 'field-notes', 'halcyon', 'ringfall', 'shorelight', 'farfield', 'afterglow', 'aurora',
      'highfell', 'silverbough', 'mistfall', 'duneveil', 'nightspire', 'velvet', 'nightscreen', 'glasswing', 'nightglass', 'graphite',
    ]);
  });

  it.each([
    ['graphite', 'Graphite'],
    ['no-such-theme', 'Lark Day'],
    ['', 'Lark Day'],
  ])('%j resolves to %s', (id, name) => {
    expect(themeById(id).name).toBe(name);
  });
});

describe('theme variables', () => {
  it.each([
    ['highfell', '0.30', '0.58', 'light'],
    ['glasswing', '0.42', '0.70', 'light'],
    ['lark-day', '0.30', '0.58', 'light'],
    ['field-notes', '0.42', '0.70', 'dark'],
  ])('%s gets scrim %s / %s and scheme %s', (id, floor, deep, scheme) => {
    const vars = themeVariables(themeById(id));
    expect([vars['--scrim-floor'], vars['--scrim-deep'], vars['color-scheme']]).toEqual([floor, deep, scheme]);
  });

  it('writes each role as three decimal components', () => {
    const vars = themeVariables(themeById('field-notes'));
    expect(vars['--ink']).toBe('14 16 16');
    expect(vars['--cyan']).toBe('76 209 199');
    expect(Object.keys(vars).filter((k) => k.startsWith('--') && !k.startsWith('--scrim'))).toHaveLength(9);
  });
});

describe('seeded backdrop', () => {
  it('repeats its sequence for the same text and differs between texts', () => {
    const a = seededRandom('graphite');
    const b = seededRandom('graphite');
    const c = seededRandom('halcyon');
    const seqA = Array.from({ length: 50 }, a);
    expect(Array.from({ length: 50 }, b)).toEqual(seqA);
    expect(Array.from({ length: 50 }, c)).not.toEqual(seqA);
    for (const n of seqA) {
      expect(n).toBeGreaterThanOrEqual(0);
      expect(n).toBeLessThan(1);
    }
  });

  it('draws graphite with its known sun and first ridge', () => {
    const svg = drawBackdrop(themeById('graphite'));
    expect(svg).toContain('<radialGradient id="sun" cx="0.32" cy="0.52" r="0.42">');
    const [first] = ridges(svg);
    expect(first[0]).toEqual([0, 560]);
    expect(first[1][1]).toBe(483.9);
    expect(first[2][1]).toBe(477.5);
  });

  it('draws four ridges of ten points each in order, inside their bands', () => {
    const svg = drawBackdrop(themeById('aurora'));
    const rs = ridges(svg);
    expect(rs).toHaveLength(4);
    const bands = [[560, 90], [640, 110], [740, 120], [820, 90]];
    rs.forEach((points, i) => {
      const inner = points.slice(1, 11); // after (0, base), before (1600, 900)
      expect(inner).toHaveLength(10);
      const [base, amplitude] = bands[i];
      for (const [x, y] of inner) {
        expect(x).toBeGreaterThanOrEqual(0);
        expect(x).toBeLessThanOrEqual(1600);
        expect(y).toBeLessThanOrEqual(base);
        expect(y).toBeGreaterThanOrEqual(base - amplitude);
      }
    });
    expect(svg).toContain('class="mist"');
    expect(svg).toContain('aria-hidden="true"');
    expect(svg).toContain('preserveAspectRatio="xMidYMid slice"');
  });

  it('differs between themes', () => {
    expect(drawBackdrop(themeById('graphite'))).not.toBe(drawBackdrop(themeById('field-notes')));
  });
});

describe('swatch', () => {
  it('carries its action, pressed state and name', () => {
    const host = document.createElement('div');
    host.innerHTML = themeSwatch(themeById('velvet'), true) + themeSwatch(themeById('mistfall'), false);
    const [on, off] = Array.from(host.querySelectorAll('button'));
    expect(on.className).toBe('theme on');
    expect(on.dataset).toMatchObject({ action: 'set-theme', arg: 'velvet' });
    expect(on.getAttribute('aria-pressed')).toBe('true');
    expect(off.getAttribute('aria-pressed')).toBe('false');
    expect(off.title).toBe('Mistfall');
    expect(on.querySelector<HTMLElement>('.theme-art')!.getAttribute('style')).toContain('135deg');
  });
});
