// Where the host lives and which port it takes; the shell derives the same answers.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const DEFAULT_PORT = 7421;

/** The host's home directory from the environment, following the shell's rules. */
export function hostHomeDir(env = process.env, platform = process.platform, homedir = os.homedir()) {
  if (env.LARK_HOST_DIR) return env.LARK_HOST_DIR;
  if (env.VALE_HOST_DIR) return env.VALE_HOST_DIR;
  if (platform === 'win32') return path.win32.join(env.APPDATA ?? '', 'Lark', 'windows-host');
  const xdg = env.XDG_DATA_HOME;
  // XDG paths must be absolute; a relative one is ignored as the XDG rules say.
  const base = xdg && path.isAbsolute(xdg) ? xdg : path.join(homedir, '.local', 'share');
  return path.join(base, 'Lark', 'host');
}

/** The port from a config.json text: an integer 1..65535 under "port", else 7421. */
export function portFromConfig(text) {
  let config;
  try {
    config = JSON.parse(text);
  } catch {
    return DEFAULT_PORT;
  }
  if (config === null || typeof config !== 'object' || Array.isArray(config)) return DEFAULT_PORT;
  const port = config.port;
  if (typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65535) return port;
  return DEFAULT_PORT;
}

/** Reads the port from the home's config.json; 7421 when it is missing or unusable. */
export function readHostPort(home) {
  try {
    return portFromConfig(fs.readFileSync(path.join(home, 'config.json'), 'utf8'));
  } catch {
    return DEFAULT_PORT;
  }
}

/** Writes a file atomically with the given mode: a temp file beside it, then rename. */
export function writeFileAtomic(file, data, mode = 0o600) {
  const tmp = `${file}.${process.pid}.${Date.now()}.tmp`;
  const fd = fs.openSync(tmp, 'w', mode);
  try {
    fs.writeFileSync(fd, data);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.chmodSync(tmp, mode);
  fs.renameSync(tmp, file);
}
