// Load order of the document: listeners and the re-render timer, the frame and
// its renderer, then boot; the update, version and quick-ask wiring start
// beside boot without waiting for it. The local host is started only once the
// first frame is painted.

import './styles/app.css';
import { deviceKeys, deviceName, onQuickAsk, onUpdateAvailable, showMainWindow, vault } from './platform/bridge';
import { startBoot, startLocalHostAfterPaint } from './state/boot';
import { hooks } from './state/hooks';
import { activateHost } from './state/hosts';
import { catchUpIfBehind } from './state/session';
import { createPairingFlows } from './state/pairing';
import { StorageKeys, writeStored } from './state/storage';
import { runtime, scheduleRender, setRenderer, startRenderTimer, state } from './state/state';
import { showToast } from './state/toast';
import { buildFrame, renderApp } from './views/frame';
import { registerListeners } from './views/listeners';
import { wireViews } from './views/wire';

registerListeners();
startRenderTimer();
buildFrame();
wireViews();
setRenderer(renderApp);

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
hooks.pairWithLink = pairing.pairWithLink;
hooks.setUpLocalHost = pairing.setUpLocalHost;
hooks.threadsRefreshed = catchUpIfBehind;

void startBoot();
onUpdateAvailable((update) => void hooks.announceUpdate?.(update));
void hooks.loadAppVersion?.();
onQuickAsk(() => void hooks.handleQuickAsk?.());
