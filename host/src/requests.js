// What every HTTP request and event-socket upgrade is checked against: the name it was
// addressed to, the calling page's origin and the device's credentials.
const DEV_ORIGINS = ['http://127.0.0.1:1420', 'http://localhost:1420'];

/** Origins allowed cross-origin: the document's development server and LARK_HOST_CORS_ORIGINS. */
export function allowedOrigins(extra = '') {
  const list = new Set(DEV_ORIGINS);
  for (const item of String(extra ?? '').split(',')) {
    const origin = item.trim().replace(/\/$/, '');
    if (origin) list.add(origin);
  }
  return list;
}

function bearer(header) {
  if (typeof header !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return m ? m[1] : null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class RequestChecks {
  /**
   * @param {object} opts origins (from allowedOrigins), pairing (Pairing), address
   *   ({port}, filled in once the server listens)
   */
  constructor({ origins, pairing, address }) {
    this.origins = origins;
    this.pairing = pairing;
    this.address = address;
  }

  /** True when the request is addressed to 127.0.0.1, localhost or [::1] at this port. */
  hostOk(req) {
    // Refuse requests addressed to another name: a DNS-rebound page would carry its own.
    const h = String(req.headers.host ?? '').toLowerCase();
    const m = /^(127\.0\.0\.1|localhost|\[::1\])(:(\d+))?$/.exec(h);
    return m !== null && (!m[3] || Number(m[3]) === this.address.port);
  }

  /**
   * "allowed" for a listed origin, "refused" for any other page (http, https, a local
   * file, or the opaque "null" of a sandboxed frame or a redirect), "none" otherwise: no
   * Origin, or the desktop app's own scheme.
   */
  originCheck(req) {
    const origin = req.headers.origin;
    if (origin === undefined) return 'none';
    if (this.origins.has(origin)) return 'allowed';
    if (origin.trim().toLowerCase() === 'null' || /^\s*(https?|file):/i.test(origin)) return 'refused';
    return 'none';
  }

  /** The paired device the request's headers (or, for sockets, `query`) name, or null. */
  authenticate(req, query) {
    const credential = bearer(req.headers.authorization) ?? query?.get('access_token') ?? null;
    const deviceID = req.headers['x-harp-device-id'] ?? query?.get('device_id') ?? null;
    return this.pairing.authenticate(typeof deviceID === 'string' ? deviceID : null, credential);
  }
}
