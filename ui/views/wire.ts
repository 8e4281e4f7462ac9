// Wires the templates other features draw into the frame. Called once at load,
// before the renderer is installed (and by the render benchmark).

import { installChat } from './chat';
import { swapMoodImages } from './mascot';
import { renderEngineSetupCard, renderGettingStarted, renderPairStatus, renderWelcome } from './onboarding';
import { provideParts } from './parts';

export function wireViews(): void {
  provideParts({ swapMoodImages, renderWelcome, renderPairStatus, renderGettingStarted, renderEngineSetupCard });
  installChat();
}
