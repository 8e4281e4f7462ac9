// Wires the templates other features draw into the frame, all at once: the
// object handed over has every part, so leaving one out fails the type check.
// Called once at load, before the renderer is installed (and by the benchmarks).

import { chatParts } from './chat';
import { fillEditorSlot } from './editors';
import { renderEngineSetupCard, renderGettingStarted, renderPairStatus, renderWelcome } from './onboarding';
import { installParts } from './parts';
import { renderBrowser, renderDashboards, renderDocuments } from './places';
import { renderSettings } from './settings';

export function wireViews(): void {
  installParts({
    ...chatParts(),
    renderWelcome,
    renderPairStatus,
    renderGettingStarted,
    renderEngineSetupCard,
    renderSettings,
    fillEditorSlot,
    renderDocuments,
    renderDashboard: renderDashboards,
    renderBrowser,
  });
}
