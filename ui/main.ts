// Load order of the document: listeners and the re-render timer, the frame,
// the wiring of views and operations, the renderer, then boot; the update,
// version and quick-ask wiring start beside boot without waiting for it. The
// local host is started only once the first frame is painted.

import './styles/app.css';
import { onQuickAsk, onUpdateAvailable } from './platform/bridge';
import { startBoot } from './state/boot';
import { hooks } from './state/hooks';
import { setRenderer, startRenderTimer } from './state/state';
import { buildFrame, renderApp } from './views/frame';
import { registerListeners } from './input/listeners';
import { wireDocument } from './wiring';

registerListeners();
startRenderTimer();
buildFrame();
wireDocument();
setRenderer(renderApp);

void startBoot();
onUpdateAvailable((update) => void hooks.announceUpdate(update));
void hooks.loadAppVersion();
onQuickAsk(() => void hooks.handleQuickAsk());
