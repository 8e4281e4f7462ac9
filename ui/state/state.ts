// The document's single state object and the render scheduling. Operations
// change `state` in place and call `scheduleRender`; the installed renderer
// draws at the next animation frame.

import type { Announcements } from './announce';
import type { HostClient } from '../host/client';
import type { Transport } from '../host/transport';
import type {
  Account,
  ApprovalRequest,
  BotProfile,
  Connector,
  Diagnostics,
  DocumentEntry,
  EngineStatus,
  Environment,
  HostDocument,
  HostRecord,
  Skill,
  Team,
  Thread,
  ThreadView,
  TrustAction,
  UpdateInfo,
  Workflow,
} from '../host/types';

export type HostStatus = 'none' | 'connecting' | 'online' | 'offline' | 'revoked';
export type StreamStatus = 'idle' | 'connecting' | 'live' | 'offline';
export type ViewName = 'home' | 'chat' | 'documents' | 'dashboard' | 'browser';
export type SettingsTab = 'general' | 'ai' | 'connectors' | 'skills' | 'workflows' | 'permissions';
export type ToastTone = 'info' | 'error';

/** The skill editor's data. */
export interface SkillDraft {
  id?: string;
  name?: string;
  blurb?: string;
  category?: string;
  prompt?: string;
  tools?: string[];
  trust?: 'ask' | 'daily' | 'allow' | null;
}

export type Editor =
  | { kind: 'connector'; id: string | null }
  | { kind: 'account'; provider: string }
  | { kind: 'skill'; draft: SkillDraft }
  | { kind: 'workflow'; draft: Workflow };

export interface LarkFeatures {
  supported: boolean;
  connectors: Connector[];
  skills: Skill[];
  workflows: Workflow[];
  trust: TrustAction[];
  engines: EngineStatus | null;
  accounts: Account[];
  labs: { emailAlerts: boolean };
}

export interface AppState {
  ready: boolean;
  hosts: HostRecord[];
  activeEnvironmentID: string | null;
  status: HostStatus;
  statusDetail: string;
  stream: StreamStatus;
  environment: Environment | null;
  bots: BotProfile[];
  teams: Team[];
  threads: Thread[];
  approvals: Record<string, ApprovalRequest>;
  views: Record<string, ThreadView>;
  selectedThreadID: string | null;
  view: ViewName;
  documents: DocumentEntry[];
  documentsLoading: boolean;
  documentsError: string;
  activeDocument: HostDocument | null;
  browserURL: string;
  draft: string;
  homeBotID: string | null;
  paletteOpen: boolean;
  settingsOpen: boolean;
  themeID: string;
  fontScale: number;
  toast: { id: number; text: string; tone: ToastTone } | null;
  pairing: { busy: boolean; error: string | null };
  diagnostics: Diagnostics | null;
  /** When `diagnostics` arrived (ms since the epoch), so a repeated check shows it happened. */
  diagnosticsCheckedAt: number | null;
  advanced: boolean;
  setup: { busy: boolean; message: string; error: string | null };
  lark: LarkFeatures;
  activeSkillID: string | null;
  approvalEdit: { threadID: string; value: string } | null;
  /** What the open chat's live regions say (announce.ts). */
  announce: Announcements;
  settingsTab: SettingsTab;
  editor: Editor | null;
  autostart: boolean | null;
  update: UpdateInfo | null;
  confirmDelete: string | null;
  updateLater: boolean;
  installOnQuit: boolean;
  updateStatus: 'idle' | 'checking' | 'current' | 'unavailable' | 'installing';
  updateMessage: string;
  appVersion: string | null;
  gettingStartedDone: boolean;
  /** Whether the system-wide shortcut works; the shell says so when it does not. */
  shortcutAvailable: boolean;
}

export const DEFAULT_THEME_ID = 'lark-day';
export const DEFAULT_BROWSER_URL = 'https://duckduckgo.com/';

export function initialLark(): LarkFeatures {
  return {
    supported: false,
    connectors: [],
    skills: [],
    workflows: [],
    trust: [],
    engines: null,
    accounts: [],
    labs: { emailAlerts: false },
  };
}

export function initialState(): AppState {
  return {
    ready: false,
    hosts: [],
    activeEnvironmentID: null,
    status: 'none',
    statusDetail: '',
    stream: 'idle',
    environment: null,
    bots: [],
    teams: [],
    threads: [],
    approvals: {},
    views: {},
    selectedThreadID: null,
    view: 'home',
    documents: [],
    documentsLoading: false,
    documentsError: '',
    activeDocument: null,
    browserURL: DEFAULT_BROWSER_URL,
    draft: '',
    homeBotID: null,
    paletteOpen: false,
    settingsOpen: false,
    themeID: DEFAULT_THEME_ID,
    fontScale: 1,
    toast: null,
    pairing: { busy: false, error: null },
    diagnostics: null,
    diagnosticsCheckedAt: null,
    advanced: false,
    setup: { busy: false, message: '', error: null },
    lark: initialLark(),
    activeSkillID: null,
    approvalEdit: null,
    announce: { reply: { text: '', count: 0 }, approval: { text: '', count: 0 }, requestID: null },
    settingsTab: 'general',
    editor: null,
    autostart: null,
    update: null,
    confirmDelete: null,
    updateLater: false,
    installOnQuit: true,
    updateStatus: 'idle',
    updateMessage: '',
    appVersion: null,
    gettingStartedDone: false,
    shortcutAvailable: true,
  };
}

/** The one state object of the document. */
export const state: AppState = initialState();

/**
 * Values kept beside the state and never rendered. The cancellation tokens are
 * AbortControllers: aborting one ends the loop it guards at its next wait.
 */
export const runtime: {
  transport: Transport | null;
  client: HostClient | null;
  polling: AbortController | null;
  stream: AbortController | null;
  /** When the document loaded; alerts older than a minute before it stay silent. */
  bootTime: number;
  /** Last seen state per thread id, kept across host switches. */
  lastStates: Map<string, string>;
  /** Alert ids already notified, kept across host switches. */
  notifiedAlerts: Set<string>;
  /** Interval timers of the sign-in and engine watchers. */
  watchers: { connector: ReturnType<typeof setInterval> | null; account: ReturnType<typeof setInterval> | null; engine: ReturnType<typeof setInterval> | null };
} = {
  transport: null,
  client: null,
  polling: null,
  stream: null,
  bootTime: Date.now(),
  lastStates: new Map(),
  notifiedAlerts: new Set(),
  watchers: { connector: null, account: null, engine: null },
};

// ---------------------------------------------------------------------------
// Rendering

let renderer: () => void = () => {};
let renderRequested = false;

export function setRenderer(render: () => void): void {
  renderer = render;
}

const watchers: (() => void)[] = [];
let watchRequested = false;

/**
 * Runs `watch` soon after each change an operation announces with
 * `scheduleRender`, also while the window is hidden and no frame is drawn
 * (what the desktop outside the window shows must follow the state then too).
 */
export function watchState(watch: () => void): void {
  watchers.push(watch);
}

/** Asks for one render at the next animation frame; more requests before it change nothing. */
export function scheduleRender(): void {
  if (!watchRequested && watchers.length > 0) {
    watchRequested = true;
    setTimeout(() => {
      watchRequested = false;
      for (const watch of watchers) watch();
    }, 0);
  }
  if (renderRequested) return;
  renderRequested = true;
  requestAnimationFrame(() => {
    renderRequested = false;
    renderer();
  });
}

export const RERENDER_INTERVAL_MS = 30_000;

/** Re-renders every 30 s while the document is visible, so relative times stay current. */
export function startRenderTimer(): ReturnType<typeof setInterval> {
  return setInterval(() => {
    if (state.ready && document.visibilityState === 'visible') scheduleRender();
  }, RERENDER_INTERVAL_MS);
}

/** Resets the state object to its initial values (tests and a fresh boot). */
export function resetState(): void {
  Object.assign(state, initialState());
  runtime.transport = null;
  runtime.client = null;
  runtime.polling?.abort();
  runtime.polling = null;
  runtime.stream?.abort();
  runtime.stream = null;
  runtime.lastStates.clear();
  runtime.notifiedAlerts.clear();
  runtime.bootTime = Date.now();
  renderRequested = false;
}

/** The active client, if the given one is still it. */
export function isActiveClient(client: HostClient | null): boolean {
  return client !== null && runtime.client === client;
}

/** Resolves after `ms`, or at once when the signal is aborted. */
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) {
      resolve();
      return;
    }
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done);
  });
}

/** The message of an error object, or `fallback` for anything else (shell failures are plain text). */
export function errorMessage(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}
