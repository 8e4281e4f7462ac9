// The palette records, the CSS properties written from them, and the generated
// landscape behind the interface. The style sheet derives every colour from
// the nine role properties; no shade is computed here.

export type RGB = readonly [number, number, number];
export type Material = 'opaque' | 'glassDark' | 'glassLight' | 'matte' | 'windowGlass';

export interface Theme {
  id: string;
  name: string;
  ink: RGB;
  surface: RGB;
  raised: RGB;
  paper: RGB;
  muted: RGB;
  signal: RGB;
  amber: RGB;
  red: RGB;
  cyan: RGB;
  material: Material;
  scene: string | null;
  light: boolean;
}

type Row = [string, string, RGB, RGB, RGB, RGB, RGB, RGB, RGB, RGB, RGB, Material, string | null, boolean];

const rows: Row[] = [
  ['lark-day', 'Lark Day', [250, 246, 240], [255, 252, 247], [242, 236, 227], [16, 22, 46], [96, 104, 124], [37, 99, 235], [201, 120, 26], [190, 45, 45], [96, 150, 255], 'glassLight', null, true],
  ['lark-night', 'Lark Night', [10, 15, 32], [17, 24, 46], [26, 35, 64], [236, 240, 248], [150, 160, 186], [92, 145, 255], [242, 163, 58], [255, 122, 112], [120, 170, 255], 'glassDark', null, false],
  ['field-notes', 'Field Notes', [14, 16, 16], [22, 23, 23], [29, 31, 30], [227, 222, 204], [140, 145, 135], [194, 240, 71], [242, 153, 51], [242, 82, 64], [76, 209, 199], 'opaque', null, false],
  ['halcyon', 'Halcyon', [19, 16, 24], [31, 26, 36], [43, 33, 41], [245, 232, 209], [173, 161, 158], [232, 135, 74], [242, 184, 82], [240, 89, 76], [102, 201, 194], 'glassDark', 'halcyon', false],
  ['ringfall', 'Ringfall', [6, 17, 31], [11, 26, 43], [18, 38, 59], [219, 237, 250], [145, 173, 196], [76, 219, 235], [242, 173, 69], [245, 94, 107], [97, 199, 255], 'glassDark', 'ringfall', false],
  ['shorelight', 'Shorelight', [8, 26, 28], [13, 36, 38], [20, 48, 51], [242, 235, 214], [148, 178, 171], [250, 194, 76], [235, 140, 76], [242, 105, 84], [97, 204, 209], 'glassDark', 'shorelight', false],
  ['farfield', 'Farfield', [6, 15, 13], [11, 26, 22], [19, 38, 31], [235, 242, 230], [153, 173, 158], [115, 217, 102], [242, 140, 64], [242, 92, 76], [102, 191, 242], 'glassDark', 'farfield', false],
  ['afterglow', 'Afterglow', [18, 8, 28], [28, 13, 41], [41, 20, 56], [245, 232, 250], [178, 153, 204], [252, 107, 189], [247, 168, 71], [250, 87, 97], [102, 230, 242], 'opaque', null, false],
  ['aurora', 'Aurora', [8, 13, 26], [14, 22, 38], [23, 33, 54], [230, 242, 247], [143, 168, 189], [115, 240, 178], [242, 178, 76], [245, 102, 112], [102, 217, 242], 'glassDark', 'aurora', false],
  ['highfell', 'Highfell', [237, 232, 214], [247, 242, 227], [255, 250, 237], [36, 41, 28], [92, 97, 79], [33, 107, 51], [140, 89, 13], [173, 41, 31], [13, 97, 107], 'glassLight', 'highfell', true],
  ['silverbough', 'Silverbough', [230, 237, 235], [242, 247, 245], [252, 255, 252], [26, 41, 36], [84, 102, 97], [26, 102, 66], [140, 97, 20], [168, 46, 41], [13, 92, 102], 'glassLight', 'silverbough', true],
  ['mistfall', 'Mistfall', [240, 240, 237], [247, 247, 245], [255, 255, 252], [31, 31, 33], [97, 97, 102], [51, 64, 128], [140, 76, 26], [166, 38, 33], [20, 89, 102], 'glassLight', 'mistfall', true],
  ['duneveil', 'Duneveil', [240, 227, 204], [247, 237, 219], [255, 247, 232], [46, 31, 20], [107, 89, 71], [140, 66, 20], [143, 89, 13], [168, 41, 26], [13, 94, 97], 'glassLight', 'duneveil', true],
  ['nightspire', 'Nightspire', [14, 13, 11], [23, 21, 19], [33, 30, 27], [240, 230, 212], [163, 153, 138], [252, 189, 61], [237, 148, 66], [240, 92, 71], [112, 199, 189], 'glassDark', 'nightspire', false],
  ['velvet', 'Velvet', [14, 11, 17], [26, 22, 29], [38, 32, 42], [242, 235, 240], [184, 166, 184], [237, 153, 168], [242, 173, 92], [245, 107, 107], [140, 204, 217], 'matte', 'velvet', false],
  ['nightscreen', 'Nightscreen', [11, 10, 18], [19, 17, 28], [29, 26, 41], [237, 234, 245], [163, 158, 184], [171, 173, 245], [240, 178, 89], [242, 110, 110], [94, 196, 217], 'matte', 'nightscreen', false],
  ['glasswing', 'Glasswing', [237, 240, 245], [240, 242, 247], [250, 251, 255], [38, 38, 48], [87, 89, 102], [92, 76, 158], [150, 97, 20], [199, 46, 51], [26, 107, 133], 'windowGlass', 'glass', true],
  ['nightglass', 'Nightglass', [18, 18, 23], [26, 26, 33], [38, 38, 48], [242, 242, 247], [163, 166, 178], [171, 173, 245], [242, 178, 92], [245, 112, 112], [133, 204, 224], 'windowGlass', 'glass', false],
  ['graphite', 'Graphite', [13, 13, 14], [22, 22, 23], [31, 31, 33], [230, 230, 235], [148, 150, 158], [133, 189, 250], [240, 173, 76], [242, 97, 92], [107, 204, 219], 'opaque', null, false],
];

export const Themes: readonly Theme[] = rows.map(
  ([id, name, ink, surface, raised, paper, muted, signal, amber, red, cyan, material, scene, light]) => ({
    id, name, ink, surface, raised, paper, muted, signal, amber, red, cyan, material, scene, light,
  }),
);

export const DEFAULT_THEME = 'lark-day';

/** The theme with that id; an unknown id gives the default theme. */
export function themeById(id: string): Theme {
  return Themes.find((t) => t.id === id) ?? Themes.find((t) => t.id === DEFAULT_THEME) ?? Themes[0];
}

const ROLES = ['ink', 'surface', 'raised', 'paper', 'muted', 'signal', 'amber', 'red', 'cyan'] as const;

/** The properties `renderApp` writes on the root element. */
export function themeVariables(theme: Theme): Record<string, string> {
  const vars: Record<string, string> = {};
  for (const role of ROLES) vars[`--${role}`] = theme[role].join(' ');
  const glassLight = theme.material === 'glassLight';
  vars['--scrim-floor'] = glassLight ? '0.30' : '0.42';
  vars['--scrim-deep'] = glassLight ? '0.58' : '0.70';
  vars['color-scheme'] = theme.light ? 'light' : 'dark';
  return vars;
}

/** A repeatable sequence in [0, 1): FNV-1a of the text seeds a 32-bit xorshift. */
export function seededRandom(text: string): () => number {
  let s = 2166136261;
  for (let i = 0; i < text.length; i++) {
    s ^= text.charCodeAt(i);
    s = Math.imul(s, 16777619) >>> 0;
  }
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return (s % 10000) / 10000;
  };
}

const rgb = (c: RGB, alpha?: number) =>
  alpha === undefined ? `rgb(${c[0]} ${c[1]} ${c[2]})` : `rgb(${c[0]} ${c[1]} ${c[2]} / ${alpha})`;

/** The landscape picture of a theme, as SVG markup. */
export function drawBackdrop(theme: Theme): string {
  const R = seededRandom(theme.id);
  const sunX = 300 + R() * 1000;
  const ridge = (base: number, amplitude: number, colour: RGB, opacity: number) => {
    let d = `M0 900L0 ${base}`;
    for (let k = 0; k < 10; k++) {
      const x = (k * 1600) / 9;
      const y = base - R() * amplitude;
      d += `L${x.toFixed(1)} ${y.toFixed(1)}`;
    }
    d += 'L1600 900Z';
    return `<path d="${d}" fill="${rgb(colour)}" fill-opacity="${opacity}"/>`;
  };
  const defs =
    '<defs>' +
    `<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${rgb(theme.surface)}"/>` +
    `<stop offset="0.55" stop-color="${rgb(theme.signal)}" stop-opacity="0.42"/>` +
    `<stop offset="1" stop-color="${rgb(theme.amber)}" stop-opacity="0.55"/></linearGradient>` +
    `<radialGradient id="sun" cx="${(sunX / 1600).toFixed(2)}" cy="0.52" r="0.42">` +
    `<stop offset="0" stop-color="${rgb(theme.paper)}" stop-opacity="0.55"/>` +
    `<stop offset="1" stop-color="${rgb(theme.paper)}" stop-opacity="0"/></radialGradient>` +
    `<linearGradient id="mist" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${rgb(theme.cyan)}" stop-opacity="0"/>` +
    `<stop offset="1" stop-color="${rgb(theme.cyan)}" stop-opacity="0.28"/></linearGradient>` +
    '</defs>';
  const layers = [
    `<rect width="1600" height="900" fill="${rgb(theme.ink)}"/>`,
    '<rect width="1600" height="900" fill="url(#sky)"/>',
    '<rect width="1600" height="900" fill="url(#sun)"/>',
    ridge(560, 90, theme.cyan, 0.22),
    ridge(640, 110, theme.signal, 0.28),
    '<g class="mist"><rect y="540" width="1600" height="200" fill="url(#mist)"/></g>',
    ridge(740, 120, theme.surface, 0.9),
    ridge(820, 90, theme.ink, 0.96),
  ];
  return (
    `<svg class="backdrop-art" data-theme="${theme.id}" viewBox="0 0 1600 900" preserveAspectRatio="xMidYMid slice" ` +
    `aria-hidden="true" focusable="false">${defs}${layers.join('')}</svg>`
  );
}

/** The theme button of the settings appearance grid. */
export function themeSwatch(theme: Theme, selected: boolean): string {
  const art =
    `background:linear-gradient(135deg, ${rgb(theme.ink)} 0 45%, ${rgb(theme.signal)} 45% 70%, ` +
    `${rgb(theme.cyan)} 70% 85%, ${rgb(theme.amber)} 85%)`;
  return (
    `<button type="button" class="theme${selected ? ' on' : ''}" data-action="set-theme" data-arg="${theme.id}" ` +
    `aria-pressed="${selected}" title="${theme.name}"><span class="theme-art" style="${art}"></span>` +
    `<span class="theme-name">${theme.name}</span></button>`
  );
}
