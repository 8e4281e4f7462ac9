// Records exchanged with a host, and the records the document keeps about a
// paired host. Times are milliseconds since 1970-01-01 UTC.

export type ThreadState =
  | 'idle'
  | 'working'
  | 'waiting_for_user'
  | 'approval_required'
  | 'failed'
  | 'done'
  | 'stopped'
  | 'host_offline';

export type Capability =
  | 'connectors'
  | 'engines'
  | 'engine-connect'
  | 'accounts'
  | 'email-alerts'
  | 'labs'
  | 'new-chat'
  | 'delete'
  | 'speed'
  | 'support-report';

export interface Environment {
  id: string;
  name: string;
  capabilities: string[];
  kind?: string;
  hostVersion?: string;
}

export interface CapabilitiesResult {
  environment: Environment;
  supportedProtocolVersions: number[];
}

export interface BotProfile {
  id: string;
  name: string;
  engine: string;
  provider: string;
}

export interface Team {
  name: string;
  memberProfileIDs: string[];
}

export interface BotList {
  bots: BotProfile[];
  teams: Team[];
}

export interface ThreadAlert {
  id: string;
  at: number;
  title: string;
  body: string;
}

export interface Thread {
  id: string;
  title: string;
  /** One of `ThreadState`, or any other text a newer host sends. */
  state: string;
  updatedAt: number;
  lastEventSequence: number;
  botProfileIDs: string[];
  origin?: string;
  alert?: ThreadAlert;
}

export interface Message {
  id: string;
  role: 'user' | 'assistant' | 'system' | 'activity' | string;
  kind?: 'notice' | 'tool_call' | 'reasoning' | string;
  text: string;
  detail?: string;
  author?: { displayName: string };
}

export interface ThreadSnapshot {
  thread: Thread;
  messages: Message[];
  lastEventSequence: number;
  activeRunID?: string;
}

export interface ThreadEventContent {
  message?: Message;
  messageID?: string;
  state?: string;
  runID?: string;
  approval?: ApprovalRequest;
}

export interface ThreadEvent {
  threadID: string;
  sequence: number;
  kind: string;
  content: ThreadEventContent;
  timestamp: number;
}

export interface EventPage {
  events: ThreadEvent[];
  hasMore: boolean;
}

export type ApprovalRisk = 'send' | 'delete' | 'command' | 'write' | 'web' | 'read';

export interface ApprovalDetail {
  risk: ApprovalRisk | string;
  title: string;
  preview: string;
  verb: string;
  editable?: { label: string; value: string };
  allowToday: boolean;
}

export interface ApprovalRequest {
  requestID: string;
  nonce: string;
  reason: string;
  detail?: ApprovalDetail;
}

export type ApprovalDecision = 'approve_once' | 'approve_today' | 'deny';

export interface Connector {
  id: string;
  name: string;
  blurb: string;
  category: string;
  kind?: 'remote' | 'local' | string;
  url?: string;
  command?: string;
  enabled: boolean;
  configured: boolean;
  builtIn: boolean;
  custom: boolean;
  auth?: string;
  signIn?: string;
  signedIn: boolean;
  error?: string;
  hasClient: boolean;
  hasToken: boolean;
  folders?: string[];
  suggestedFolders?: string[];
}

/** Parameters of "connector.update": one of the change forms the host takes. */
export type ConnectorChange =
  | { id: string; enabled: boolean }
  | { id: 'files'; addFolder: string }
  | { id: 'files'; removeFolder: string }
  | { id: string; remove: true }
  | {
      id?: string;
      name?: string;
      command: string;
      url: string;
      token?: string;
      enabled: true;
    };

export interface Account {
  provider: 'microsoft' | 'google' | 'slack' | string;
  name: string;
  configured: boolean;
  signedIn: boolean;
  signingIn: boolean;
  error?: string;
  account?: { email: string; name: string };
  personal: boolean;
  tenant?: string;
}

export type SkillCategory = 'documents' | 'meetings' | 'tasks' | 'teams';
export type SkillTool = 'calendar' | 'mail' | 'tasks' | 'chat' | 'files';
export type TrustLevel = 'ask' | 'daily' | 'allow';

export interface Skill {
  id: string;
  name: string;
  blurb: string;
  category: SkillCategory | string;
  prompt: string;
  tools: SkillTool[];
  trust: TrustLevel | null;
}

/** The skill sent to "skill.save": `id` only for an existing skill. */
export interface SkillInput {
  id?: string;
  name: string;
  blurb: string;
  prompt: string;
  category: string;
  tools: string[];
  trust: TrustLevel | null;
}

export interface WorkflowStep {
  skillID: string | null;
  prompt: string;
}

export interface WorkflowSchedule {
  /** 0 is Sunday. */
  days: number[];
  /** "HH:MM", 24-hour. */
  time: string;
}

export interface Workflow {
  id?: string;
  name: string;
  enabled: boolean;
  steps: WorkflowStep[];
  schedule: WorkflowSchedule | null;
  lastRunAt?: number;
  lastResult?: string;
}

export interface TrustAction {
  key: string;
  label: string;
  app?: string;
  level: TrustLevel;
}

export type EngineID = 'claude' | 'codex';

export interface EngineSetup {
  step: 'installing' | 'signing_in' | 'done' | 'failed' | string;
  error?: string;
}

export interface EngineEntry {
  id: EngineID;
  name: string;
  installed: boolean;
  signedIn?: boolean;
  setup?: EngineSetup;
}

export interface EngineStatus {
  active: EngineID | null;
  preferred: 'auto' | EngineID;
  speed?: 'fast' | 'smart';
  engines: EngineEntry[];
}

export interface LabsStatus {
  emailAlerts: { enabled: boolean };
}

export interface Diagnostics {
  appVersion: string;
  operatingSystemVersion: string;
  providerFailureCount: number;
  eventCounts: Record<string, number>;
}

export interface DocumentEntry {
  name: string;
  path: string;
  size: number;
  modifiedAt: number;
}

export interface HostDocument {
  name: string;
  path: string;
  text: string;
}

/** One paired host, kept in local storage. */
export interface HostRecord {
  environmentID: string;
  environmentName: string;
  baseURL: string;
  fingerprint: string;
  deviceID: string;
  scopes: string[];
  pairedAt: number;
}

/** Per-host secrets, kept in the credential vault under the environment id. */
export interface HostSecrets {
  credential: string;
  devicePrivateKey: string;
}

/** The last successful refresh of one host, shown while it is reached again. */
export interface HostCache {
  environment: Environment | null;
  bots: BotProfile[];
  teams: Team[];
  threads: Thread[];
}

/** One loaded thread as the event stream keeps it. */
export interface ThreadView {
  thread: Thread;
  messages: Message[];
  lastSequence: number;
  activeRunID?: string;
  approval: ApprovalRequest | null;
}

/** Reply of the shell's `start_local_host`. */
export interface LocalHostInfo {
  baseUrl: string;
  adminToken: string;
}

/** Options of `start_local_host`. */
export interface LocalHostOptions {
  /** Move the host to a free port first when another program holds its own. */
  moveToFreePort?: boolean;
}

/** An Ed25519 key pair in standard base64. */
export interface DeviceKeyPair {
  publicKey: string;
  privateKey: string;
}

/** A downloaded, verified update waiting to be installed. */
export interface UpdateInfo {
  version: string;
  current: string;
  notes: string;
}
