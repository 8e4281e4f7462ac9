// The active host: activation from cache and credential, the polling loop, one
// refresh and its outcomes, approval prefetch, notifications, and removal.
// Every wait on a host captures the client first and applies the answer only
// if that client is still the active one.

import { HostClient, HttpError } from '../host/client';
import type { ApprovalRequest, HostCache, HostRecord, Workflow } from '../host/types';
import { notify, systemWords, vault } from '../platform/bridge';
import { approvalNotice, shownApprovalNotices } from './approval-notice';
import { primaryBot } from './bots';
import { recordsOf, workflowOf } from './features';
import { hooks } from './hooks';
import { cacheKey, readStored, removeStored, StorageKeys, writeStored } from './storage';
import { initialLark, isActiveClient, runtime, scheduleRender, sleep, state } from './state';
import { showToast } from './toast';

export const POLL_FAST_MS = 2500;
export const POLL_NORMAL_MS = 5000;
export const POLL_HIDDEN_MS = 15000;
/** Alerts raised more than this long before the app started are marked seen silently. */
export const ALERT_GRACE_MS = 60_000;

export const DETAIL_OFFLINE = "Can't reach the host. Showing the last known state.";
export const DETAIL_REVOKED = 'This device was revoked on the host. Pair again to reconnect.';
export const DETAIL_MISSING_CREDENTIAL = 'The saved credential is missing. Pair this host again.';
export const REMOVED_TOAST = `Removed from this ${systemWords.computer}. To fully revoke it, also revoke the device on the host.`;

/** Cancels the polling loop and the open thread's stream, and forgets both tokens. */
export function stopHostActivity(): void {
  runtime.polling?.abort();
  runtime.polling = null;
  runtime.stream?.abort();
  runtime.stream = null;
}

function resetHostData(cache: HostCache | null): void {
  state.environment = cache?.environment ?? null;
  state.bots = cache?.bots ?? [];
  state.teams = cache?.teams ?? [];
  state.threads = cache?.threads ?? [];
  state.approvals = {};
  state.views = {};
  state.selectedThreadID = null;
  state.view = 'home';
  state.documents = [];
  state.documentsLoading = false;
  state.documentsError = '';
  state.activeDocument = null;
}

/** Makes a saved host active; resolves once polling has started or the host is marked revoked. */
export async function activateHost(record: HostRecord): Promise<void> {
  stopHostActivity();
  // Sign-in and engine watchers follow the host they were started for.
  for (const kind of ['connector', 'account', 'engine'] as const) {
    const timer = runtime.watchers[kind];
    if (timer !== null) clearInterval(timer);
    runtime.watchers[kind] = null;
  }
  runtime.client = null;
  state.activeEnvironmentID = record.environmentID;
  writeStored(StorageKeys.active, record.environmentID);
  resetHostData(readStored<HostCache | null>(cacheKey(record.environmentID), null));
  state.status = 'connecting';
  state.statusDetail = '';
  state.stream = 'idle';
  state.lark = initialLark();
  scheduleRender();

  let secrets = null;
  try {
    secrets = await vault.load(record.environmentID);
  } catch {
    secrets = null;
  }
  // Another activation may have started while the vault answered.
  if (state.activeEnvironmentID !== record.environmentID || runtime.client !== null) return;
  if (!secrets) {
    state.status = 'revoked';
    state.statusDetail = DETAIL_MISSING_CREDENTIAL;
    scheduleRender();
    return;
  }
  if (!runtime.transport) throw new Error('The transport is not ready.');
  runtime.client = new HostClient(
    { baseURL: record.baseURL, token: secrets.credential, deviceID: record.deviceID },
    runtime.transport,
  );
  startPolling();
}

function hasBusyThread(): boolean {
  return state.threads.some((t) => t.state === 'working' || t.state === 'approval_required');
}

/** The wait before the next refresh. */
export function pollDelay(): number {
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return POLL_HIDDEN_MS;
  return hasBusyThread() ? POLL_FAST_MS : POLL_NORMAL_MS;
}

/** Starts the refresh loop for the active client, cancelling any earlier loop. */
export function startPolling(): void {
  runtime.polling?.abort();
  const token = new AbortController();
  runtime.polling = token;
  void (async () => {
    while (!token.signal.aborted) {
      await refreshHost();
      if (token.signal.aborted || state.status === 'revoked') break;
      await sleep(pollDelay(), token.signal);
    }
  })();
}

/** One refresh of the active host; never fails. */
export async function refreshHost(): Promise<void> {
  const client = runtime.client;
  if (!client) return;
  try {
    const [capabilities, botList, threads] = await Promise.all([
      client.capabilities(),
      client.listBots(),
      client.listThreads(),
    ]);
    if (!isActiveClient(client)) return;
    state.environment = capabilities.environment;
    state.bots = botList.bots ?? [];
    state.teams = botList.teams ?? [];
    state.threads = threads ?? [];
    if (state.homeBotID === null) state.homeBotID = primaryBot(state.bots)?.id ?? null;

    if ((state.environment.capabilities ?? []).includes('connectors')) {
      if (!state.lark.supported) {
        state.lark.supported = true;
        void hooks.loadAssistantFeatures();
      } else {
        client.workflows().then(
          (workflows) => {
            if (!isActiveClient(client)) return;
            state.lark.workflows = recordsOf<Workflow>(workflows).map(workflowOf);
            scheduleRender();
          },
          () => {},
        );
      }
    }
    state.status = 'online';
    state.statusDetail = '';

    const approvals = await prefetchApprovals(client);
    if (!isActiveClient(client)) return;
    state.approvals = approvals;
    notifyThreadChanges();
    void hooks.threadsRefreshed();

    if (state.activeEnvironmentID) {
      const cache: HostCache = {
        environment: state.environment,
        bots: state.bots,
        teams: state.teams,
        threads: state.threads,
      };
      writeStored(cacheKey(state.activeEnvironmentID), cache);
    }
  } catch (error) {
    if (!isActiveClient(client)) return;
    if (error instanceof HttpError && error.status === 401) {
      state.status = 'revoked';
      state.statusDetail = DETAIL_REVOKED;
      stopHostActivity();
    } else {
      state.status = 'offline';
      state.statusDetail = DETAIL_OFFLINE;
    }
  }
  scheduleRender();
}

/** The pending approval of every thread that waits for one; failures are left out. */
export async function prefetchApprovals(client: HostClient): Promise<Record<string, ApprovalRequest>> {
  const waiting = state.threads.filter((t) => t.state === 'approval_required');
  const answers = await Promise.all(
    waiting.map(async (t) => {
      try {
        return [t.id, await client.pendingApproval(t.id)] as const;
      } catch {
        return [t.id, null] as const;
      }
    }),
  );
  const approvals: Record<string, ApprovalRequest> = {};
  for (const [id, request] of answers) if (request) approvals[id] = request;
  return approvals;
}

function documentHasFocus(): boolean {
  return typeof document !== 'undefined' && document.hasFocus();
}

function send(title: string, body: string): void {
  notify(title, body).catch(() => {});
}

/** Desktop notifications for new alerts and for state changes seen since the last refresh. */
export function notifyThreadChanges(): void {
  for (const thread of state.threads) {
    const alert = thread.alert;
    if (alert && !runtime.notifiedAlerts.has(alert.id)) {
      runtime.notifiedAlerts.add(alert.id);
      if (alert.at >= runtime.bootTime - ALERT_GRACE_MS) send(alert.title, alert.body);
    }

    const previous = runtime.lastStates.get(thread.id);
    runtime.lastStates.set(thread.id, thread.state);
    if (previous === undefined || previous === thread.state || documentHasFocus()) continue;
    if (thread.state === 'approval_required') {
      const request = state.approvals[thread.id];
      const title = `${thread.title} needs approval`;
      if (request) {
        // Answerable from the notification, and taken back once answered anywhere.
        const notice = approvalNotice(thread.id, request);
        shownApprovalNotices.add(notice.tag);
        notify(title, request.reason || 'An agent is waiting for you.', notice).catch(() => {});
      } else {
        send(title, 'An agent is waiting for you.');
      }
    } else if (thread.state === 'done' && previous === 'working') {
      send(`${thread.title} finished`, 'Open Lark to read the reply.');
    } else if (thread.state === 'failed') {
      send(`${thread.title} failed`, 'Open Lark to see what happened.');
    }
  }
}

/** Forgets a paired host on this computer. The host itself is not told. */
export async function unpairHost(environmentID: string): Promise<void> {
  try {
    await vault.remove(environmentID);
  } catch {
    // The record goes anyway; a stale vault entry is harmless.
  }
  removeStored(cacheKey(environmentID));
  state.hosts = state.hosts.filter((h) => h.environmentID !== environmentID);
  writeStored(StorageKeys.hosts, state.hosts);

  if (state.activeEnvironmentID === environmentID) {
    stopHostActivity();
    runtime.client = null;
    const next = state.hosts[0];
    if (next) {
      await activateHost(next);
    } else {
      state.activeEnvironmentID = null;
      state.status = 'none';
      state.statusDetail = '';
      state.stream = 'idle';
      resetHostData(null);
      state.lark = initialLark();
    }
  }
  showToast(REMOVED_TOAST);
  scheduleRender();
}

/** "activate-host": closes settings and activates the saved host with that id, if any. */
export async function activateHostByID(environmentID: string): Promise<void> {
  state.settingsOpen = false;
  const record = state.hosts.find((h) => h.environmentID === environmentID);
  scheduleRender();
  if (record) await activateHost(record);
}
