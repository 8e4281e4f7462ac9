// Pairing links, their checks, and the code-for-credential exchange with a host.
//
// Everything here is pure apart from the transport and key maker handed in, so
// the whole check list runs under unit tests without a host or a shell.

import { HostClient, joinAddress } from './client';
import type { Transport } from './transport';
import type { DeviceKeyPair, HostRecord, HostSecrets } from './types';

/** A pairing failure whose message is shown to the person as it stands. */
export class PairingError extends Error {
  override name = 'PairingError';
  constructor(message: string) {
    super(message);
  }
}

/** The payload of a pairing link, as the host wrote it. */
export interface PairingOffer {
  protocolVersion: 1;
  offerID: string;
  environmentID: string;
  environmentName?: string;
  code: string;
  fingerprint: string;
  baseURL: string;
  scopes: string[];
  expiresAt?: number;
}

export const PairingMessages = {
  invalidLink: "That isn't a valid Lark pairing link.",
  noPayload: 'The pairing link has no payload.',
  damaged: 'The pairing link is damaged.',
  unsupported: 'The pairing link is not supported by this version.',
  expired: 'That pairing code expired. Create a new one on the host.',
  insecureLink: 'That host address is not secure. Pair through HTTPS (or local loopback for development).',
  insecure: 'That host address is not secure.',
  mismatch: 'The host returned pairing details that did not match the link.',
  unverified: 'The host could not be verified.',
  unreachable: 'The host could not be verified at the address it advertised.',
  rejected: (status: number) => `The host rejected pairing (HTTP ${status}).`,
} as const;

/** The scope every credential must carry: without it the client can do nothing. */
const REQUIRED_SCOPE = 'environment:read';
/** Shorter credentials are refused: they are too easy to guess. */
const MIN_CREDENTIAL_LENGTH = 32;

const BASE64_STRICT = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/**
 * Decodes base64url text (padding optional) into bytes; throws on any
 * character outside the alphabet or an impossible length.
 */
export function decodeBase64Url(text: string): Uint8Array {
  let standard = text.replace(/-/g, '+').replace(/_/g, '/');
  while (standard.length % 4 !== 0) standard += '=';
  // atob forgives white space and some malformed padding; a link must not.
  if (!BASE64_STRICT.test(standard)) throw new Error('invalid base64url text');
  const binary = atob(standard);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', '[::1]', 'localhost']);

/**
 * True for an https address, or plain http to this computer's loopback, with
 * no user name, password, query or fragment.
 */
export function isSecureHostAddress(address: unknown): boolean {
  if (typeof address !== 'string') return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.username !== '' || url.password !== '') return false;
  // An empty "?" or "#" still marks a query or fragment; the parsed parts hide it.
  if (url.search !== '' || url.hash !== '' || url.href.includes('?') || url.href.includes('#')) return false;
  if (url.protocol === 'https:') return url.hostname !== '';
  if (url.protocol === 'http:') return LOOPBACK_HOSTS.has(url.hostname);
  return false;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isFilledText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

function isTextList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

function hasExpired(offer: PairingOffer, now: number): boolean {
  return offer.expiresAt !== undefined && offer.expiresAt <= now;
}

/**
 * Reads and checks a pairing link typed, pasted or opened from the system.
 * Throws a `PairingError` naming the first check that fails.
 */
export function parsePairingLink(text: string, now: number = Date.now()): PairingOffer {
  let url: URL;
  try {
    url = new URL(String(text).trim());
  } catch {
    throw new PairingError(PairingMessages.invalidLink);
  }
  // "lark:pair?payload=…" parses too, but with an empty host: the slashes are required.
  if ((url.protocol !== 'lark:' && url.protocol !== 'harp:') || url.hostname !== 'pair') {
    throw new PairingError(PairingMessages.invalidLink);
  }
  const payload = url.searchParams.get('payload');
  if (!payload) throw new PairingError(PairingMessages.noPayload);

  let decoded: unknown;
  try {
    const json = new TextDecoder('utf-8').decode(decodeBase64Url(payload));
    decoded = JSON.parse(json);
  } catch {
    throw new PairingError(PairingMessages.damaged);
  }

  if (
    !isPlainObject(decoded) ||
    decoded.protocolVersion !== 1 ||
    !isFilledText(decoded.offerID) ||
    !isFilledText(decoded.environmentID) ||
    !isFilledText(decoded.code) ||
    !isFilledText(decoded.fingerprint) ||
    typeof decoded.baseURL !== 'string' ||
    !isTextList(decoded.scopes)
  ) {
    throw new PairingError(PairingMessages.unsupported);
  }
  // An expiry that is not a time would otherwise compare as "never expires".
  const expiresAt = decoded.expiresAt;
  if (expiresAt !== undefined && expiresAt !== null && (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt))) {
    throw new PairingError(PairingMessages.unsupported);
  }

  const offer: PairingOffer = {
    protocolVersion: 1,
    offerID: decoded.offerID,
    environmentID: decoded.environmentID,
    code: decoded.code,
    fingerprint: decoded.fingerprint,
    baseURL: decoded.baseURL,
    scopes: [...decoded.scopes],
  };
  if (typeof decoded.environmentName === 'string') offer.environmentName = decoded.environmentName;
  if (typeof expiresAt === 'number') offer.expiresAt = expiresAt;

  if (hasExpired(offer, now)) throw new PairingError(PairingMessages.expired);
  if (!isSecureHostAddress(offer.baseURL)) throw new PairingError(PairingMessages.insecureLink);
  return offer;
}

interface PairingAnswer {
  environmentID: string;
  environmentName: string;
  baseURL: string;
  fingerprint: string;
  scopes: string[];
  credential: string;
  deviceID: string;
}

function readAnswer(offer: PairingOffer, body: unknown): PairingAnswer | null {
  if (!isPlainObject(body)) return null;
  const scopes = body.scopes === undefined || body.scopes === null ? [] : body.scopes;
  if (!isTextList(scopes)) return null;
  const matches =
    typeof body.environmentID === 'string' && body.environmentID === offer.environmentID &&
    typeof body.environmentName === 'string' && body.environmentName === offer.environmentName &&
    typeof body.baseURL === 'string' && body.baseURL === offer.baseURL &&
    typeof body.fingerprint === 'string' && body.fingerprint === offer.fingerprint &&
    scopes.every((scope) => offer.scopes.includes(scope)) &&
    scopes.includes(REQUIRED_SCOPE) &&
    typeof body.credential === 'string' && body.credential.length >= MIN_CREDENTIAL_LENGTH &&
    // Every later call carries the device id; a record without one could never be used.
    isFilledText(body.deviceID);
  if (!matches) return null;
  return {
    environmentID: body.environmentID as string,
    environmentName: body.environmentName as string,
    baseURL: body.baseURL as string,
    fingerprint: body.fingerprint as string,
    scopes: [...scopes],
    credential: body.credential as string,
    deviceID: body.deviceID as string,
  };
}

/**
 * Exchanges the offer's one-time code for a credential bound to a new device
 * key, then checks that the host at the advertised address is the one the
 * link names. Throws a `PairingError` for every refusal; a transport failure
 * on the exchange itself propagates unchanged.
 */
export async function exchangePairing(
  offer: PairingOffer,
  deviceName: string,
  transport: Transport,
  keyMaker: () => Promise<DeviceKeyPair>,
  now: number = Date.now(),
): Promise<{ record: HostRecord; secrets: HostSecrets }> {
  if (hasExpired(offer, now)) throw new PairingError(PairingMessages.expired);
  if (!isSecureHostAddress(offer.baseURL)) throw new PairingError(PairingMessages.insecure);

  const keys = await keyMaker();
  const response = await transport.fetch(joinAddress(offer.baseURL, 'v1/pairing/exchange'), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      offerID: offer.offerID,
      code: offer.code,
      deviceName,
      devicePublicKey: keys.publicKey,
    }),
  });
  if (response.status === 410) throw new PairingError(PairingMessages.expired);
  if (!response.ok) throw new PairingError(PairingMessages.rejected(response.status));

  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  const answer = readAnswer(offer, body);
  if (!answer) throw new PairingError(PairingMessages.mismatch);

  let capabilities: unknown;
  try {
    const client = new HostClient(
      { baseURL: answer.baseURL, token: answer.credential, deviceID: answer.deviceID },
      transport,
    );
    capabilities = await client.capabilities();
  } catch {
    throw new PairingError(PairingMessages.unreachable);
  }
  const environment = isPlainObject(capabilities) ? capabilities.environment : undefined;
  const versions = isPlainObject(capabilities) ? capabilities.supportedProtocolVersions : undefined;
  if (!isPlainObject(environment) || typeof environment.id !== 'string' || !Array.isArray(versions)) {
    throw new PairingError(PairingMessages.unreachable);
  }
  if (environment.id !== offer.environmentID || !versions.includes(1)) {
    throw new PairingError(PairingMessages.unverified);
  }

  return {
    record: {
      environmentID: answer.environmentID,
      environmentName: answer.environmentName,
      baseURL: answer.baseURL,
      fingerprint: answer.fingerprint,
      deviceID: answer.deviceID,
      scopes: answer.scopes,
      pairedAt: now,
    },
    secrets: { credential: answer.credential, devicePrivateKey: keys.privateKey },
  };
}
