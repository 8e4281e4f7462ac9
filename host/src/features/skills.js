// Saved skills: a named prompt with a category, the tools it may use and an optional
// trust level of its own.
import { RpcError, invalid, text, oneOf, object } from '../params.js';
import { newId } from './shared.js';
import { TRUST_LEVELS } from './trust.js';

const SKILL_CATEGORIES = ['documents', 'meetings', 'tasks', 'teams'];
const SKILL_TOOLS = ['calendar', 'mail', 'tasks', 'chat', 'files'];

function skillFields(s) {
  const tools = s.tools ?? [];
  if (!Array.isArray(tools) || !tools.every((x) => SKILL_TOOLS.includes(x))) throw invalid(`Tools are some of ${SKILL_TOOLS.join(', ')}.`);
  return {
    name: text(s, 'name', { nonEmpty: true, max: 120 }).trim(),
    blurb: (text(s, 'blurb', { optional: true, max: 300 }) ?? '').trim(),
    category: oneOf(s, 'category', SKILL_CATEGORIES),
    prompt: text(s, 'prompt', { nonEmpty: true, max: 20_000 }),
    tools: [...new Set(tools)],
    trust: s.trust === undefined ? null : oneOf(s, 'trust', [...TRUST_LEVELS, null]),
  };
}

/** Registers skill.list, skill.save (new or by id) and skill.delete. */
export function registerSkills(define, { state, changed }) {
  define('skill.list', () => ({ skills: structuredClone(state().skills) }));

  define('skill.save', (p) => {
    const s = object(p, 'skill');
    const skill = skillFields(s);
    if (s.id !== undefined && s.id !== null) {
      const existing = state().skills.find((x) => x.id === text(s, 'id', { max: 200 }));
      if (!existing) throw new RpcError('not_found', 'No skill with that id.');
      Object.assign(existing, skill);
      changed();
      return { skill: structuredClone(existing) };
    }
    const saved = { id: newId('skill_'), ...skill };
    state().skills.push(saved);
    changed();
    return { skill: structuredClone(saved) };
  });

  define('skill.delete', (p) => {
    const sid = text(p, 'id', { max: 200 });
    const before = state().skills.length;
    state().skills = state().skills.filter((s) => s.id !== sid);
    if (state().skills.length === before) throw new RpcError('not_found', 'No skill with that id.');
    changed();
    return {};
  });
}
