// Real parts for the chat tests: a device paired with a development host the
// way the document pairs, a host client over the browser transport with Node's
// fetch and a WebSocket from the `ws` package.

import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';
import { HostClient } from '../../ui/host/client';
import { browserTransport, type Transport } from '../../ui/host/transport';
import { offerOf, type DevHost } from './pairing-fixtures';

export interface PairedDevice {
  baseURL: string;
  credential: string;
  deviceID: string;
}

/** Pairs a new device with the host through its link and exchange endpoint. */
export async function pairDevice(host: DevHost, name = 'Lark test device'): Promise<PairedDevice> {
  const offer = offerOf(await host.pairLink());
  const response = await fetch(new URL('v1/pairing/exchange', host.baseURL), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      offerID: offer.offerID,
      code: offer.code,
      deviceName: name,
      devicePublicKey: randomBytes(32).toString('base64'),
    }),
  });
  if (!response.ok) throw new Error(`pairing failed with HTTP ${response.status}`);
  const answer = (await response.json()) as { credential: string; deviceID: string };
  return { baseURL: host.baseURL, credential: answer.credential, deviceID: answer.deviceID };
}

/** The document's browser transport, with a WebSocket that works in Node. */
export function nodeTransport(): Transport {
  const scope = globalThis as { WebSocket?: unknown };
  if (scope.WebSocket === undefined) scope.WebSocket = WebSocket;
  return browserTransport();
}

export function clientFor(device: PairedDevice, transport: Transport = nodeTransport()): HostClient {
  return new HostClient({ baseURL: device.baseURL, token: device.credential, deviceID: device.deviceID }, transport);
}
