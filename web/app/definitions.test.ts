import { describe, expect, it } from 'vitest';
import { addDefinition, priorityColor, removeDefinition, renameDefinition, setPriorityColor } from './definitions';
import { createPageState } from './state';

describe('tag and priority definitions', () => {
  it.each([
    ['Work', false],
    ['  ', false],
    [' Errands ', true],
  ])('adding tag "%s" changes the list: %s', (name, added) => {
    const state = createPageState();
    const before = [...state.availableTags];
    expect(addDefinition(state, 'tag', name)).toBe(added);
    expect(state.availableTags).toEqual(added ? [...before, name.trim()] : before);
  });

  it.each([
    ['work', 'Work', true],
    ['idea', 'reference', false],
    ['idea', 'REFERENCE', false],
    ['idea', ' ', false],
    ['idea', 'idea', false],
    ['missing', 'other', false],
  ])('renaming tag "%s" to "%s" succeeds: %s', (from, to, renamed) => {
    const state = createPageState();
    const before = [...state.availableTags];
    expect(renameDefinition(state, 'tag', from, to)).toBe(renamed);
    expect(state.availableTags).toEqual(renamed ? before.map((tag) => (tag === from ? to : tag)) : before);
  });

  it('carries a renamed tag into the notes, once per note', () => {
    const state = createPageState();
    // "someday" is on a note without being a defined tag.
    state.selectedTagsByFile = { '/a.md': ['idea', 'someday'], '/b.md': ['work'] };
    renameDefinition(state, 'tag', 'idea', 'someday');
    expect(state.selectedTagsByFile).toEqual({ '/a.md': ['someday'], '/b.md': ['work'] });
  });

  it('moves a renamed priority with its colour and notes, and drops a deleted one everywhere', () => {
    const state = createPageState();
    state.priorityColors = { high: '#000000' };
    state.priorityByFile = { '/a.md': 'high', '/b.md': 'low', '/c.md': 'high' };
    renameDefinition(state, 'priority', 'high', 'urgent');
    expect(state.availablePriorities).toEqual(['now', 'urgent', 'medium', 'low']);
    expect(state.priorityColors).toEqual({ urgent: '#000000' });
    expect(state.priorityByFile).toEqual({ '/a.md': 'urgent', '/b.md': 'low', '/c.md': 'urgent' });

    expect(removeDefinition(state, 'priority', 'urgent')).toBe(true);
    expect(state.availablePriorities).toEqual(['now', 'medium', 'low']);
    expect(state.priorityColors).toEqual({});
    expect(state.priorityByFile).toEqual({ '/b.md': 'low' });
    expect(removeDefinition(state, 'priority', 'urgent')).toBe(false);
  });

  it.each([
    ['now', '#12AB9f', true],
    ['now', '#abc', false],
    ['now', 'red', false],
    ['someday', '#123456', false],
  ])('colouring priority %s with %s is taken: %s', (priority, color, taken) => {
    const state = createPageState();
    expect(setPriorityColor(state, priority, color)).toBe(taken);
    expect(priorityColor(state, priority)).toBe(taken ? color : priority === 'now' ? '#ff4a3d' : '#5f5f5f');
  });

  it('colours a priority by its stored colour, else the built-in one, else grey', () => {
    const state = createPageState();
    state.availablePriorities.push('later');
    state.priorityColors = { medium: '#abc' };
    expect(['now', 'medium', 'later'].map((name) => priorityColor(state, name))).toEqual(['#ff4a3d', '#d8ad00', '#5f5f5f']);
  });
});
