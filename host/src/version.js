// The product's version, written once: in the repository's package.json, which
// the shell's build and the document read too. A host copied out on its own
// falls back to its package's copy.
import { readFileSync } from 'node:fs';

function versionIn(url) {
  try {
    const version = JSON.parse(readFileSync(url, 'utf8')).version;
    return typeof version === 'string' && version !== '' ? version : null;
  } catch {
    return null;
  }
}

export const HOST_VERSION =
  versionIn(new URL('../../package.json', import.meta.url)) ?? versionIn(new URL('../package.json', import.meta.url)) ?? '0.0.0';
