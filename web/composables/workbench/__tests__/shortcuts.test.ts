import { describe, expect, it } from 'vitest'
import { neighbour, shortcutFor, type KeyPress } from '../shortcuts'

const press = (code: string, fields: Partial<KeyPress> = {}): KeyPress => ({
  code,
  altKey: true,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...fields,
})

describe('workbench shortcuts', () => {
  it.each<[string, KeyPress, string | null]>([
    ['Alt+↓ opens the next conversation', press('ArrowDown'), 'next'],
    ['Alt+K opens the previous one', press('KeyK'), 'previous'],
    ['Alt+A accepts', press('KeyA'), 'accept'],
    ['Alt+R focuses the reply', press('KeyR'), 'reply'],
    ['Alt+E closes with a summary', press('KeyE'), 'close'],
    ['Alt+/ shows the help', press('Slash'), 'help'],
    ['a plain letter is typing', press('KeyA', { altKey: false }), null],
    ['Ctrl+Alt belongs to the system', press('KeyA', { ctrlKey: true }), null],
    ['Alt+Shift switches layouts on some desktops', press('KeyA', { shiftKey: true }), null],
    [
      "a key inside a composition is the input method's",
      press('KeyA', { isComposing: true }),
      null,
    ],
    ["key code 229 is the input method's", press('KeyR', { keyCode: 229 }), null],
    ['Alt with an unused key', press('KeyZ'), null],
  ])('%s', (_name, key, action) => {
    expect(shortcutFor(key)).toBe(action)
  })

  const list = [{ session_id: 'a' }, { session_id: 'b' }, { session_id: 'c' }]
  it.each<[string | null, 1 | -1, string | null]>([
    [null, 1, 'a'],
    [null, -1, 'c'],
    ['a', 1, 'b'],
    ['b', -1, 'a'],
    ['c', 1, null],
    ['a', -1, null],
    ['gone', 1, 'a'],
  ])('from %s by %i: %s', (open, step, expected) => {
    expect(neighbour(list, open, step)?.session_id ?? null).toBe(expected)
  })
})
