// The work-account providers Lark knows: what their app registration asks
// for, read by the account editor and by the form that sends it to the host.

/** One field of a work-account provider's app registration, as the account editor asks for it. */
export interface AccountField {
  name: string;
  label: string;
  placeholder: string;
  /** May stay blank even when other fields are filled. */
  optional?: boolean;
  /** Typed into a masked input and never shown again. */
  secret?: boolean;
}

export interface AccountProvider {
  provider: string;
  signInLabel: string;
  who: string;
  intro: string;
  fields: readonly AccountField[];
}

export const AccountProviders: readonly AccountProvider[] = [
  {
    provider: 'microsoft',
    signInLabel: 'Sign in with Microsoft',
    who: 'Your IT admin',
    intro: 'Your IT admin registers Lark in Microsoft Entra once for your organisation and gives you two IDs.',
    fields: [
      { name: 'clientId', label: 'Application (client) ID', placeholder: '1a2b3c4d-1234-5678-9abc-0123456789ab' },
      { name: 'tenant', label: 'Directory (tenant) ID or your company domain', placeholder: 'contoso.onmicrosoft.com', optional: true },
    ],
  },
  {
    provider: 'google',
    signInLabel: 'Sign in with Google',
    who: 'Your Google Workspace admin',
    intro: 'Your Google Workspace admin creates an Lark desktop client in Google Cloud once and gives you its client ID and secret.',
    fields: [
      { name: 'clientId', label: 'Client ID', placeholder: '123456789012-abc123def456.apps.googleusercontent.com' },
      { name: 'clientSecret', label: 'Client secret', placeholder: 'GOCSPX-…', secret: true },
    ],
  },
  {
    provider: 'slack',
    signInLabel: 'Sign in with Slack',
    who: 'Your Slack admin',
    intro: 'Your Slack admin creates the Lark app in your workspace once and gives you its Client ID.',
    fields: [{ name: 'clientId', label: 'Client ID', placeholder: '1234567890.1234567890123' }],
  },
];

/** The provider entry of that id, if Lark knows it. */
export function accountProvider(provider: string): AccountProvider | undefined {
  return AccountProviders.find((p) => p.provider === provider);
}
