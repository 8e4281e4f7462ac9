// Which bot is the house assistant, and which others are offered.

import type { BotProfile } from '../host/types';

const norm = (text: string | undefined) => (text ?? '').trim().toLowerCase();

export function isHouseBot(bot: BotProfile): boolean {
  return bot.engine === 'lark' || norm(bot.name) === 'lark';
}

/** The first bot on the "lark" engine, else the first house bot, else the first bot. */
export function primaryBot(bots: readonly BotProfile[]): BotProfile | null {
  return bots.find((b) => b.engine === 'lark') ?? bots.find(isHouseBot) ?? bots[0] ?? null;
}

function isDemoBot(bot: BotProfile): boolean {
  return bot.engine === 'echo' && norm(bot.name) === 'demo';
}

/** Every bot but the primary one and the demonstration bot. */
export function otherBots(bots: readonly BotProfile[]): BotProfile[] {
  const primary = primaryBot(bots);
  return bots.filter((b) => b !== primary && !isDemoBot(b));
}
