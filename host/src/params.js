// Checking RPC parameters. A bad parameter is answered with an error the client shows.

export class RpcError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export function invalid(message) {
  return new RpcError('invalid_params', message);
}

export function text(params, key, { optional = false, max = 100_000, nonEmpty = false, allowEmpty = true } = {}) {
  const value = params[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw invalid(`"${key}" is required.`);
  }
  if (typeof value !== 'string') throw invalid(`"${key}" must be text.`);
  if (value.length > max) throw invalid(`"${key}" is longer than ${max} characters.`);
  if ((nonEmpty || !allowEmpty) && value.trim() === '') throw invalid(`"${key}" must not be empty.`);
  return value;
}

export function bool(params, key, { optional = false } = {}) {
  const value = params[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw invalid(`"${key}" is required.`);
  }
  if (typeof value !== 'boolean') throw invalid(`"${key}" must be true or false.`);
  return value;
}

export function integer(params, key, { optional = false, min = -Infinity, max = Infinity, fallback } = {}) {
  const value = params[key];
  if (value === undefined || value === null) {
    if (optional) return fallback;
    throw invalid(`"${key}" is required.`);
  }
  if (typeof value !== 'number' || !Number.isInteger(value)) throw invalid(`"${key}" must be a whole number.`);
  if (value < min || value > max) throw invalid(`"${key}" must be from ${min} to ${max}.`);
  return value;
}

export function oneOf(params, key, choices, { optional = false } = {}) {
  const value = params[key];
  if (value === undefined || (value === null && !choices.includes(null))) {
    if (optional) return undefined;
    throw invalid(`"${key}" is required.`);
  }
  if (!choices.includes(value)) throw invalid(`"${key}" must be one of ${choices.map((c) => JSON.stringify(c)).join(', ')}.`);
  return value;
}

export function object(params, key, { optional = false } = {}) {
  const value = params[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw invalid(`"${key}" is required.`);
  }
  if (typeof value !== 'object' || Array.isArray(value)) throw invalid(`"${key}" must be an object.`);
  return value;
}
