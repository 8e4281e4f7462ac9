// Pairing: one-time offers made for the administrator, exchanged by a device for a
// bearer credential. Codes and credentials are kept only as hashes.
import crypto from 'node:crypto';
import { credentialMatches, hashCredential, randomToken, safeEqual } from './secrets.js';

export const SCOPES = ['environment:read', 'threads:read', 'threads:write', 'approvals:write', 'settings:write'];
const MAX_TTL_SECONDS = 24 * 3600;
const MAX_WRONG_CODES = 5;

export class HttpFailure extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export class Pairing {
  constructor(store, { now = Date.now } = {}) {
    this.store = store;
    this.now = now;
    this.offers = new Map(); // offerID -> {codeHash, expiresAt, used, wrong}
  }

  get environment() {
    return this.store.state.environment;
  }

  /** Makes a one-time offer valid for `ttlSeconds` and returns its lark://pair link. */
  createOffer(baseURL, ttlSeconds = 120) {
    if (ttlSeconds === undefined || ttlSeconds === null) ttlSeconds = 120;
    if (typeof ttlSeconds !== 'number' || !Number.isFinite(ttlSeconds) || ttlSeconds <= 0 || ttlSeconds > MAX_TTL_SECONDS) {
      throw new HttpFailure(400, `ttlSeconds must be a number of seconds from 1 to ${MAX_TTL_SECONDS}.`);
    }
    this.prune();
    const offerID = 'off_' + crypto.randomBytes(9).toString('base64url');
    const code = randomToken(18);
    const expiresAt = this.now() + Math.round(ttlSeconds * 1000);
    this.offers.set(offerID, { codeHash: hashCredential(code), expiresAt, used: false, wrong: 0 });
    const env = this.environment;
    const offer = {
      protocolVersion: 1,
      offerID,
      environmentID: env.id,
      environmentName: env.name,
      code,
      fingerprint: env.fingerprint,
      baseURL,
      scopes: [...SCOPES],
      expiresAt,
    };
    const payload = Buffer.from(JSON.stringify(offer), 'utf8').toString('base64url');
    return { url: `lark://pair?payload=${payload}`, offer };
  }

  prune() {
    const now = this.now();
    for (const [id, offer] of this.offers) if (offer.expiresAt <= now - 3600_000) this.offers.delete(id);
  }

  /** Exchanges an offer's code for a credential. Throws HttpFailure 400/403/410. */
  exchange(body, baseURL) {
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpFailure(400, 'Expected a JSON object.');
    const { offerID, code, deviceName, devicePublicKey } = body;
    if (typeof offerID !== 'string' || typeof code !== 'string') throw new HttpFailure(400, 'offerID and code are required.');
    if (deviceName !== undefined && (typeof deviceName !== 'string' || deviceName.length > 200)) throw new HttpFailure(400, 'deviceName must be text of at most 200 characters.');
    if (devicePublicKey !== undefined && (typeof devicePublicKey !== 'string' || devicePublicKey.length > 200)) throw new HttpFailure(400, 'devicePublicKey must be text.');
    const offer = this.offers.get(offerID);
    if (!offer || offer.used) throw new HttpFailure(410, 'That pairing code was already used or does not exist.');
    if (offer.expiresAt <= this.now()) throw new HttpFailure(410, 'That pairing code expired.');
    if (!credentialMatches(code, offer.codeHash)) {
      offer.wrong += 1;
      // Guessing is bounded: after a few wrong codes the offer is spent.
      if (offer.wrong >= MAX_WRONG_CODES) offer.used = true;
      throw new HttpFailure(403, 'Wrong pairing code.');
    }
    offer.used = true;
    const credential = randomToken(32);
    const device = {
      id: 'dev_' + crypto.randomBytes(9).toString('base64url'),
      name: (deviceName ?? '').trim() || 'Unnamed device',
      publicKey: devicePublicKey ?? null,
      credentialHash: hashCredential(credential),
      scopes: [...SCOPES],
      pairedAt: this.now(),
      lastSeenAt: null,
      revokedAt: null,
    };
    this.store.state.devices.push(device);
    this.store.changed();
    const env = this.environment;
    return {
      environmentID: env.id,
      environmentName: env.name,
      baseURL,
      fingerprint: env.fingerprint,
      scopes: [...device.scopes],
      credential,
      deviceID: device.id,
    };
  }

  /** The device a request speaks for, or null when the pair does not match a live device. */
  authenticate(deviceID, credential) {
    if (typeof deviceID !== 'string' || typeof credential !== 'string' || !credential) return null;
    const device = this.store.state.devices.find((d) => d.id === deviceID);
    if (!device || device.revokedAt) {
      // Spend the same hashing work as a match so timing tells nothing about device ids.
      credentialMatches(credential, '0'.repeat(64));
      return null;
    }
    if (!credentialMatches(credential, device.credentialHash)) return null;
    const now = this.now();
    if (!device.lastSeenAt || now - device.lastSeenAt > 60_000) {
      device.lastSeenAt = now;
      this.store.changed();
    }
    return device;
  }

  devices() {
    return this.store.state.devices.map(({ id, name, publicKey, scopes, pairedAt, lastSeenAt, revokedAt }) => ({
      id, name, publicKey, scopes, pairedAt, lastSeenAt, revokedAt,
    }));
  }

  /** Revokes by id, or by name when exactly one live device has it. */
  revoke(which) {
    if (typeof which !== 'string' || !which) throw new HttpFailure(400, 'Name the device to revoke.');
    const devices = this.store.state.devices;
    let device = devices.find((d) => d.id === which);
    if (!device) {
      const named = devices.filter((d) => !d.revokedAt && d.name === which);
      if (named.length > 1) throw new HttpFailure(409, `More than one device is named "${which}"; use its id.`);
      device = named[0];
    }
    if (!device) throw new HttpFailure(404, 'No such device.');
    if (!device.revokedAt) {
      device.revokedAt = this.now();
      this.store.changed();
    }
    return device;
  }
}

export { safeEqual };
