// The fifteen line icons, drawn inline so they take the text colour.

type Shape = string; // a path's d, or a full element for non-path shapes

const p = (d: string): Shape => `<path d="${d}"/>`;

const shapes: Record<string, { size: number; parts: Shape[] }> = {
  home: { size: 16, parts: [p('M3 11l9-8 9 8'), p('M5 10v10h14V10')] },
  chat: { size: 16, parts: [p('M21 12a8 8 0 0 1-11.6 7.1L3 21l1.9-6.4A8 8 0 1 1 21 12z')] },
  send: { size: 16, parts: [p('M12 19V5'), p('M5 12l7-7 7 7')] },
  stop: { size: 16, parts: ['<rect x="6" y="6" width="12" height="12" rx="2"/>'] },
  pause: { size: 16, parts: [p('M9 5v14'), p('M15 5v14')] },
  gear: {
    size: 16,
    parts: [
      '<circle cx="12" cy="12" r="3"/>',
      p('M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z'),
    ],
  },
  search: { size: 16, parts: ['<circle cx="11" cy="11" r="7"/>', p('M21 21l-4.3-4.3')] },
  plug: { size: 16, parts: [p('M9 2v6'), p('M15 2v6'), p('M6 8h12v4a6 6 0 0 1-12 0z'), p('M12 18v4')] },
  doc: { size: 14, parts: [p('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'), p('M14 3v5h5')] },
  chart: { size: 14, parts: [p('M4 20V10'), p('M10 20V4'), p('M16 20v-7'), p('M22 20H2')] },
  bolt: { size: 14, parts: [p('M13 2L4 14h7l-1 8 9-12h-7z')] },
  globe: { size: 14, parts: ['<circle cx="12" cy="12" r="9"/>', p('M3 12h18'), p('M12 3a14 14 0 0 1 0 18 14 14 0 0 1 0-18z')] },
  check: { size: 16, parts: [p('M5 12l5 5 9-10')] },
  trash: { size: 14, parts: [p('M4 7h16'), p('M10 11v6'), p('M14 11v6'), p('M6 7l1 13h10l1-13'), p('M9 7V4h6v3')] },
  x: { size: 16, parts: [p('M6 6l12 12'), p('M18 6L6 18')] },
};

export type IconName =
  | 'home' | 'chat' | 'send' | 'stop' | 'pause' | 'gear' | 'search' | 'plug'
  | 'doc' | 'chart' | 'bolt' | 'globe' | 'check' | 'trash' | 'x';

export const IconNames = Object.keys(shapes) as IconName[];

/** Markup of one icon, hidden from assistive technology. */
export function icon(name: IconName): string {
  const shape = shapes[name];
  return (
    `<svg width="${shape.size}" height="${shape.size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
    `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${shape.parts.join('')}</svg>`
  );
}

export const Icons: Record<IconName, string> = Object.fromEntries(
  IconNames.map((name) => [name, icon(name)]),
) as Record<IconName, string>;
