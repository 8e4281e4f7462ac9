// Using a skill from the slash menu, the palette, Home's chips or a skill list:
// a ready template is sent at once, any other skill fills the composer with its
// prompt and waits for the person to fill in the first bracketed part.

import { findSkill, slashQuery } from './skills';
import { beginThread, composerBotID, sendDraft, sessionUi } from './session';
import { scheduleRender, state } from './state';
import { showToast } from './toast';

export { findSkill, firstPlaceholder, searchSkills, slashQuery } from './skills';

export const OFFLINE_SKILL_TEXT = 'Lark is offline right now — reconnect to use skills.';

/** The slash menu lists at most this many matches. */
export const SLASH_MENU_LIMIT = 8;

export async function useSkill(id: string): Promise<void> {
  const entry = findSkill(id, state.lark.skills);
  if (!entry) return;
  state.paletteOpen = false;
  state.settingsOpen = false;
  state.editor = null;
  if (state.status !== 'online') {
    showToast(OFFLINE_SKILL_TEXT, 'error');
    scheduleRender();
    return;
  }
  if (state.view === 'chat' && !state.selectedThreadID) state.view = 'home';
  // A skill picked from the slash menu replaces the "/word" that found it.
  if (slashQuery(state.draft) !== null) {
    state.draft = '';
    sessionUi.clearComposer();
  }

  if (entry.ready) {
    if (state.view === 'chat' && state.selectedThreadID) {
      await sendDraft(entry.prompt, entry.id);
    } else {
      const bot = composerBotID();
      if (bot) await beginThread(bot, entry.prompt, entry.id);
    }
    scheduleRender();
    return;
  }

  state.activeSkillID = entry.id;
  state.draft = entry.prompt;
  scheduleRender();
  // Two frames: the first render may rebuild the composer, the second sees it.
  requestAnimationFrame(() => requestAnimationFrame(() => sessionUi.fillComposer(entry.prompt)));
}
