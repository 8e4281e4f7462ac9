// Load order of the document: listeners and the re-render timer, the frame,
// the wiring of views and operations, the renderer, then boot; the update,
// version and quick-ask wiring start beside boot without waiting for it. The
// local host is started only once the first frame is painted.

import './styles/app.css';
import { onNotificationAction, onOpenApproval, onQuickAsk, onUpdateAvailable } from './platform/bridge';
import { startBoot } from './state/boot';
import { hooks } from './state/hooks';
import { openApprovalChat } from './state/session';
import { setRenderer, startRenderTimer, watchState } from './state/state';
import { answerFromNotification, followShortcut, tellShellWhatWaits, withdrawAnsweredNotices } from './state/desktop';
import { buildFrame, renderApp } from './views/frame';
import { registerListeners } from './input/listeners';
import { wireDocument } from './wiring';

registerListeners();
startRenderTimer();
buildFrame();
wireDocument();
setRenderer(renderApp);
// After each change the tray hears what waits and answered approvals'
// notifications are taken back, while the window is hidden too.
watchState(() => {
  tellShellWhatWaits();
  withdrawAnsweredNotices();
});

void startBoot();
onUpdateAvailable((update) => void hooks.announceUpdate(update));
void hooks.loadAppVersion();
onQuickAsk(() => void hooks.handleQuickAsk());
onOpenApproval((threadID) => void openApprovalChat(threadID));
void followShortcut();
onNotificationAction((tag, action) => void answerFromNotification(tag, action));
