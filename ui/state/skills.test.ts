import { describe, expect, it } from 'vitest';
import type { Skill } from '../host/types';
import { findSkill, firstPlaceholder, homeSuggestions, searchSkills, skillCatalogue, SkillTemplates, slashQuery } from './skills';

const saved: Skill = {
  id: 'next-meeting',
  name: 'My meeting prep',
  blurb: 'Shorter',
  category: 'meetings',
  prompt: 'Prep me.',
  tools: ['calendar'],
  trust: 'ask',
};

describe('skill catalogue', () => {
  it('is exactly the 23 templates without saved skills, every one with a known category and a prompt', () => {
    const catalogue = skillCatalogue([]);
    expect(catalogue).toHaveLength(23);
    expect(new Set(catalogue.map((s) => s.id)).size).toBe(23);
    for (const entry of catalogue) {
      expect(['documents', 'meetings', 'tasks', 'teams']).toContain(entry.category);
      expect(entry.prompt.length).toBeGreaterThan(20);
    }
    expect(catalogue.filter((s) => s.ready).map((s) => s.id)).toEqual(['next-meeting', 'attention', 'summarise-tasks']);
    for (const id of homeSuggestions) expect(SkillTemplates.some((t) => t.id === id)).toBe(true);
  });

  it('lists saved skills first, marked custom, and a saved skill shadows a template of the same id', () => {
    const catalogue = skillCatalogue([saved]);
    expect(catalogue).toHaveLength(24);
    expect(catalogue[0]).toMatchObject({ id: 'next-meeting', name: 'My meeting prep', custom: true });
    expect(findSkill('next-meeting', [saved])?.name).toBe('My meeting prep');
    expect(findSkill('next-meeting', [])?.name).toBe('Prepare for my next meeting');
    expect(findSkill('nope', [saved])).toBeUndefined();
  });

  it('keeps two-paragraph prompts as two paragraphs', () => {
    expect(findSkill('proofread')?.prompt).toBe(
      'Proofread the text below. Fix spelling, grammar and punctuation only, and list each change:\n\n[paste your text]',
    );
    expect(findSkill('summarise-document')?.prompt).toContain('Documents\\Lark folder]');
  });

  it('searching "meet" finds templates by name and the whole meetings category by its label', () => {
    const found = searchSkills('  MEET ');
    const meetings = SkillTemplates.filter((t) => t.category === 'meetings').map((t) => t.id);
    expect(found.map((s) => s.id)).toEqual(expect.arrayContaining(meetings));
    expect(found.every((s) => s.category === 'meetings' || /meet/i.test(s.name + s.blurb))).toBe(true);
    expect(searchSkills('')).toHaveLength(23);
    expect(searchSkills('zzzz')).toEqual([]);
  });

  it('a category outside the four matches only by name and blurb', () => {
    const odd: Skill = { ...saved, id: 'x', name: 'Odd', blurb: 'b', category: 'gardening' };
    expect(searchSkills('garden', [odd])).toEqual([]);
    expect(searchSkills('odd', [odd]).map((s) => s.id)).toEqual(['x']);
  });
});

describe('slash queries and placeholders', () => {
  it.each([
    ['/plan', 'plan'],
    ['/', ''],
    ['/plan my day', null],
    ['plan', null],
    [' /plan', null],
    ['/plan\n', null],
  ])('slashQuery(%j) is %j', (text, expected) => {
    expect(slashQuery(text)).toBe(expected);
  });

  it('selects the first bracketed part of the plan-agenda prompt, brackets included', () => {
    const prompt = findSkill('plan-agenda')!.prompt;
    const range = firstPlaceholder(prompt)!;
    expect(prompt.slice(range.start, range.end)).toBe('[length, e.g. 45-minute]');
  });

  it.each([
    ['no brackets', null],
    ['only ] closing [', null],
    ['open [ only', null],
    ['a [b] c [d]', { start: 2, end: 5 }],
    ['x ] then [y]', { start: 9, end: 12 }],
  ])('firstPlaceholder(%j)', (text, expected) => {
    expect(firstPlaceholder(text)).toEqual(expected);
  });
});
