// Everything the document wires together before it boots: the views into the
// frame, the page operations the chat session needs, and the operations the
// core calls at fixed points. Both are handed
// over as whole objects whose types have no optional member, so a feature
// that is left out fails the type check instead of doing nothing in front of
// a person.

import { deviceKeys, deviceName, isDesktopShell, platformLabel, showMainWindow, vault } from './platform/bridge';
import { startLocalHostAfterPaint } from './state/boot';
import { loadAssistantFeatures } from './state/features';
import { installHooks } from './state/hooks';
import { activateHost } from './state/hosts';
import { createPairingFlows } from './state/pairing';
import { loadDocuments } from './state/places';
import { catchUpIfBehind, installSessionUi } from './state/session';
import { StorageKeys, writeStored } from './state/storage';
import { runtime, scheduleRender, state } from './state/state';
import { installSystem } from './state/system';
import { showToast } from './state/toast';
import { announceUpdate, handleQuickAsk, loadAppVersion } from './state/updates';
import { chatSessionUi } from './views/chat';
import { wireViews } from './views/wire';

export function wireDocument(): void {
  installSystem({ desktop: isDesktopShell, label: platformLabel });
  wireViews();
  installSessionUi(chatSessionUi());
  const pairing = createPairingFlows({
    state,
    render: scheduleRender,
    toast: (text) => showToast(text),
    transport: () => {
      if (!runtime.transport) throw new Error('The transport is not ready.');
      return runtime.transport;
    },
    saveSecrets: (environmentID, secrets) => vault.save(environmentID, secrets),
    storeHosts: (hosts) => writeStored(StorageKeys.hosts, hosts),
    deviceKeys,
    deviceName,
    showMainWindow,
    // The setup screen shows first; the host program starts after that frame.
    startLocalHost: startLocalHostAfterPaint,
    activateHost,
    now: () => Date.now(),
  });
  installHooks({
    loadAssistantFeatures,
    pairWithLink: pairing.pairWithLink,
    pairPastedLink: pairing.pairPastedLink,
    answerPairingLink: pairing.answerPairingLink,
    setUpLocalHost: pairing.setUpLocalHost,
    announceUpdate,
    loadAppVersion,
    handleQuickAsk,
    threadsRefreshed: catchUpIfBehind,
    loadDocuments,
  });
}
