// Small helpers the feature families share: record ids and clock times.
import crypto from 'node:crypto';

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

/** A fresh record id: the prefix and 8 random bytes in base64url. */
export function newId(prefix) {
  return prefix + crypto.randomBytes(8).toString('base64url');
}

/** True for a 24-hour "HH:MM" time such as "07:30". */
export function isClockTime(value) {
  return typeof value === 'string' && TIME.test(value);
}
