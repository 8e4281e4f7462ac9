// Where the document runs: inside the desktop shell or a plain browser, and
// on which kind of computer. The platform layer finds it at load and the
// document's wiring installs it whole; the views read it from here.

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
