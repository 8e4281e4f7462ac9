// Where the document runs: inside the desktop shell or a plain browser, and
// on which kind of computer. The platform layer finds it at load and the
// document's wiring installs it whole; the views read it from here.

import { systemWordsFor, type SystemWords } from '../platform/bridge';

export interface System {
  /** Inside the desktop shell (not a plain browser). */
  desktop: boolean;
  /** The computer's kind as the texts name it. */
  label: 'Windows' | 'Mac' | 'Desktop';
}

export const system: System = { desktop: false, label: 'Desktop' };

/** Installs what the platform layer found; the type leaves nothing out. */
export function installSystem(found: System): void {
  Object.assign(system, found);
}

/** How the texts name this kind of computer ("PC", "Mac", "computer") and an example folder in its form. */
export function systemWords(): SystemWords {
  return systemWordsFor(system.label);
}
