// Writes the nine pose drawings of Lark to ui/lark/src/{pose}.svg from one set of
// parts, so every pose shows the same character. Run by scripts/render-poses.sh
// before rasterising; the written SVG files are kept in the repository.
//
// The head, face plate, ear and eyes are the inline mascot's shapes (its 128-unit
// box) scaled up, so the small and the large robot match.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The inline mascot's colours, and the hands only the poses draw.
const here = dirname(fileURLToPath(import.meta.url));
const C = { ...JSON.parse(readFileSync(join(here, 'colours.json'), 'utf8')), hand: '#1B2140' };

// Mascot units to picture units: head centre near (256, 190).
const S = 2.5;
const TX = 96;
const TY = 17.5;
const px = (x) => +(x * S + TX).toFixed(1);
const py = (y) => +(y * S + TY).toFixed(1);

function defs(accent) {
  return `<defs>
  <linearGradient id="shell" x1="0" y1="0" x2="0.3" y2="1"><stop offset="0" stop-color="${C.shell}"/><stop offset="1" stop-color="${C.shellShade}"/></linearGradient>
  <radialGradient id="visorShine" cx="0.35" cy="0.25" r="0.8"><stop offset="0" stop-color="#26305E"/><stop offset="1" stop-color="${C.visor}"/></radialGradient>
  <radialGradient id="glow"><stop offset="0" stop-color="${accent}" stop-opacity="0.75"/><stop offset="1" stop-color="${accent}" stop-opacity="0"/></radialGradient>
  <radialGradient id="bulbGlow"><stop offset="0" stop-color="#FFE68A" stop-opacity="0.9"/><stop offset="1" stop-color="#FFE68A" stop-opacity="0"/></radialGradient>
</defs>`;
}

/** A cream limb with an outline, from shoulder through elbow to the hand. */
function arm(points) {
  const [start, ...rest] = points.map((p) => p.join(' '));
  const d = rest.length === 2 ? `M${start} Q${rest[0]} ${rest[1]}` : `M${start} L${rest.join(' L')}`;
  const [hx, hy] = points.at(-1);
  return `<path d="${d}" fill="none" stroke="${C.shellEdge}" stroke-width="34" stroke-linecap="round" stroke-linejoin="round"/>
<path d="${d}" fill="none" stroke="#F3EDE3" stroke-width="26" stroke-linecap="round" stroke-linejoin="round"/>
<circle cx="${hx}" cy="${hy}" r="21" fill="${C.hand}"/>
<circle cx="${hx - 6}" cy="${hy - 7}" r="5" fill="#3A4270"/>`;
}

function body(accent) {
  return `<ellipse cx="222" cy="446" rx="34" ry="17" fill="${C.hand}"/>
<ellipse cx="292" cy="446" rx="34" ry="17" fill="${C.hand}"/>
<path d="M256 294 C312 294 338 330 338 374 C338 420 304 442 256 442 C208 442 174 420 174 374 C174 330 200 294 256 294 Z" fill="url(#shell)" stroke="${C.shellEdge}" stroke-width="6"/>
<circle cx="256" cy="372" r="22" fill="url(#glow)"/>
<circle cx="256" cy="372" r="8" fill="${accent}"/>`;
}

function head(accent, accentDeep) {
  const headPath = 'M66 22 C101 22 120 42 120 68 C120 96 98 116 64 116 C30 116 8 96 8 68 C8 40 30 22 66 22 Z';
  const visorPath = 'M68 36 C98 36 112 48 112 68 C112 90 96 102 66 102 C38 102 22 90 22 70 C22 48 38 36 68 36 Z';
  const scaled = (d) => `<path transform="translate(${TX} ${TY}) scale(${S})" d="${d}"`;
  return `<ellipse cx="${px(118)}" cy="${py(70)}" rx="44" ry="56" fill="url(#glow)"/>
<ellipse cx="${px(117)}" cy="${py(70)}" rx="16" ry="30" fill="${accentDeep}"/>
${scaled(headPath)} fill="url(#shell)" stroke="${C.shellEdge}" stroke-width="1.4"/>
${scaled(visorPath)} fill="url(#visorShine)"/>
<path d="M${px(40)} ${py(46)} Q${px(52)} ${py(39)} ${px(66)} ${py(39)}" fill="none" stroke="#FFFFFF" stroke-opacity="0.16" stroke-width="7" stroke-linecap="round"/>
<ellipse cx="${px(11)}" cy="${py(72)}" rx="46" ry="62" fill="url(#glow)"/>
<ellipse cx="${px(11)}" cy="${py(72)}" rx="${8 * S}" ry="${14 * S}" fill="${accentDeep}"/>
<ellipse cx="${px(11)}" cy="${py(72)}" rx="${4.5 * S}" ry="${8.5 * S}" fill="${accent}"/>
<ellipse cx="${px(10)}" cy="${py(66)}" rx="4" ry="8" fill="#FFFFFF" fill-opacity="0.5"/>`;
}

/** One eye: open with a gaze, closed in a happy arc, or a wink. */
function eye(cx, cy, r, mode, gaze, accent) {
  const x = px(cx);
  const y = py(cy);
  const R = r * S;
  if (mode === 'closed') {
    return `<path d="M${x - R + 6} ${y + 8} Q${x} ${y - R + 2} ${x + R - 6} ${y + 8}" fill="none" stroke="${C.eye}" stroke-width="13" stroke-linecap="round"/>`;
  }
  const [gx, gy] = gaze;
  return `<circle cx="${x}" cy="${y}" r="${R}" fill="${C.eye}"/>
<circle cx="${x}" cy="${y}" r="${R - 4}" fill="none" stroke="${accent}" stroke-width="4" stroke-opacity="0.6"/>
<circle cx="${x + gx}" cy="${y + gy}" r="${+(0.56 * R).toFixed(1)}" fill="${C.visor}"/>
<circle cx="${+(x + gx + 0.22 * R).toFixed(1)}" cy="${+(y + gy - 0.24 * R).toFixed(1)}" r="${+(0.2 * R).toFixed(1)}" fill="${C.eye}"/>`;
}

function eyes({ left = 'open', right = 'open', gaze = [3, 0] }, accent) {
  return eye(50, 70, 17, left, gaze, accent) + '\n' + eye(86, 68, 15, right, gaze, accent);
}

function signalMarks(accent) {
  const line = (x1, y1, x2, y2) => `<line x1="${px(x1)}" y1="${py(y1)}" x2="${px(x2)}" y2="${py(y2)}"/>`;
  return `<g stroke="${accent}" stroke-width="15" stroke-linecap="round">${line(90, 8, 92, 20)}${line(104, 11, 99, 23)}${line(117, 22, 106, 28)}</g>`;
}

function waveLines(x, y) {
  return `<g fill="none" stroke="${C.blue}" stroke-width="9" stroke-linecap="round">
<path d="M${x} ${y - 26} Q${x + 14} ${y} ${x} ${y + 26}"/>
<path d="M${x + 22} ${y - 44} Q${x + 46} ${y} ${x + 22} ${y + 44}" stroke-opacity="0.7"/>
<path d="M${x + 44} ${y - 62} Q${x + 78} ${y} ${x + 44} ${y + 62}" stroke-opacity="0.4"/>
</g>`;
}

function motionLines(x, y) {
  return `<g fill="none" stroke="${C.blue}" stroke-width="7" stroke-linecap="round" stroke-opacity="0.75">
<path d="M${x + 34} ${y - 34} q14 12 12 30"/><path d="M${x + 46} ${y - 56} q24 20 22 52"/>
</g>`;
}

const thoughtBubble = `<circle cx="370" cy="128" r="10" fill="#FFFFFF" stroke="${C.shellEdge}" stroke-width="4"/>
<circle cx="392" cy="100" r="15" fill="#FFFFFF" stroke="${C.shellEdge}" stroke-width="4"/>
<path d="M392 70 C380 44 410 22 432 34 C446 12 486 18 488 44 C506 52 504 84 484 90 C480 110 446 114 436 100 C416 112 386 100 392 70 Z" fill="#FFFFFF" stroke="${C.shellEdge}" stroke-width="5"/>
<g fill="${C.visor}"><circle cx="420" cy="66" r="8"/><circle cx="444" cy="66" r="8"/><circle cx="468" cy="66" r="8"/></g>`;

const laptop = `<path d="M168 318 L344 318 Q352 318 352 326 L352 420 L160 420 L160 326 Q160 318 168 318 Z" fill="#5A6382" stroke="#3A4260" stroke-width="5"/>
<circle cx="256" cy="368" r="24" fill="url(#glow)"/>
<circle cx="256" cy="368" r="9" fill="${C.blue}"/>
<path d="M130 420 L382 420 L400 440 Q402 448 392 448 L120 448 Q110 448 112 440 Z" fill="#7B84A3" stroke="#3A4260" stroke-width="5"/>
<circle cx="210" cy="424" r="21" fill="${C.hand}"/><circle cx="302" cy="424" r="21" fill="${C.hand}"/>
<circle cx="204" cy="417" r="5" fill="#3A4270"/><circle cx="296" cy="417" r="5" fill="#3A4270"/>`;

const bulb = `<circle cx="404" cy="120" r="78" fill="url(#bulbGlow)"/>
<g stroke="#F7C948" stroke-width="8" stroke-linecap="round"><line x1="404" y1="26" x2="404" y2="44"/><line x1="338" y1="58" x2="351" y2="71"/><line x1="470" y1="58" x2="457" y2="71"/><line x1="316" y1="122" x2="334" y2="122"/><line x1="492" y1="122" x2="474" y2="122"/></g>
<path d="M404 76 C430 76 446 96 446 118 C446 136 434 146 426 158 L426 170 L382 170 L382 158 C374 146 362 136 362 118 C362 96 378 76 404 76 Z" fill="#FFE27A" stroke="#E0A82E" stroke-width="5"/>
<path d="M392 150 Q404 122 416 150" fill="none" stroke="#E0A82E" stroke-width="4"/>
<rect x="382" y="170" width="44" height="24" rx="6" fill="#9AA1B8" stroke="#6B728C" stroke-width="4"/>`;

const heart = `<path d="M412 112 C412 92 438 84 448 102 C458 84 484 92 484 112 C484 136 454 150 448 160 C442 150 412 136 412 112 Z" fill="#FF5A7A" stroke="#D8385A" stroke-width="4"/>`;

const card = `<g transform="rotate(8 412 96)">
<rect x="348" y="40" width="128" height="102" rx="12" fill="#FFFFFF" stroke="${C.shellEdge}" stroke-width="5"/>
<circle cx="412" cy="91" r="30" fill="url(#glow)"/>
<circle cx="412" cy="91" r="18" fill="${C.amber}" stroke="${C.amberDeep}" stroke-width="4"/>
<rect x="372" y="124" width="80" height="7" rx="3.5" fill="${C.shellShade}"/>
</g>`;

// Each pose: eyes, arms (lists of points, shoulder first), props drawn behind or
// in front of the figure, accent, and an optional framing.
const LEFT_DOWN = [[188, 352], [160, 392], [156, 420]];
const RIGHT_DOWN = [[324, 352], [352, 392], [356, 420]];
const RIGHT_WAVE = [[326, 344], [392, 330], [404, 258]];

const POSES = {
  hero: {
    frame: 'translate(256 300) scale(1.22) translate(-256 -250)',
    eyes: { gaze: [5, -4] },
    arms: [LEFT_DOWN, RIGHT_WAVE],
    front: (a) => motionLines(404, 258) + signalMarks(a),
  },
  hello: {
    eyes: { gaze: [4, -3] },
    arms: [LEFT_DOWN, RIGHT_WAVE],
    front: (a) => signalMarks(a) + motionLines(404, 258),
  },
  listening: {
    eyes: { gaze: [8, -2] },
    arms: [LEFT_DOWN, RIGHT_DOWN],
    front: () => waveLines(412, 190),
  },
  thinking: {
    eyes: { gaze: [9, -12] },
    arms: [LEFT_DOWN, [[324, 350], [372, 336], [318, 306]]],
    front: () => thoughtBubble,
  },
  working: {
    eyes: { gaze: [0, 11] },
    arms: [[[190, 340], [176, 388], [206, 418]], [[322, 340], [336, 388], [306, 418]]],
    front: (a) => laptop + signalMarks(a),
  },
  done: {
    eyes: { left: 'closed', right: 'closed' },
    arms: [[[188, 344], [118, 320], [112, 252]], [[324, 344], [394, 320], [400, 252]]],
    front: (a) => signalMarks(a),
  },
  helping: {
    eyes: { gaze: [9, -11] },
    arms: [LEFT_DOWN, [[326, 344], [392, 318], [396, 212]]],
    back: () => bulb,
  },
  more: {
    eyes: { right: 'closed', gaze: [3, -1] },
    arms: [LEFT_DOWN, RIGHT_DOWN],
    front: () => heart,
  },
  needs: {
    accent: 'amber',
    eyes: { gaze: [10, -13] },
    arms: [LEFT_DOWN, [[326, 344], [388, 300], [372, 160]]],
    back: () => card,
  },
};

function pose(look) {
  const amber = look.accent === 'amber';
  const accent = amber ? C.amber : C.blue;
  const accentDeep = amber ? C.amberDeep : C.blueDeep;
  const figure = [
    look.back ? look.back(accent) : '',
    body(accent),
    head(accent, accentDeep),
    eyes(look.eyes, accent),
    ...look.arms.map(arm),
    look.front ? look.front(accent) : '',
  ].filter(Boolean).join('\n');
  const framed = look.frame ? `<g transform="${look.frame}">\n${figure}\n</g>` : figure;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">\n${defs(accent)}\n${framed}\n</svg>\n`;
}

const out = join(here, 'src');
mkdirSync(out, { recursive: true });
for (const [name, look] of Object.entries(POSES)) {
  writeFileSync(join(out, `${name}.svg`), pose(look));
}
