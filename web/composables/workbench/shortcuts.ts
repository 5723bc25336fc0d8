/**
 * The workbench's keyboard shortcuts. Every one is Alt with a key, read by the key's place on
 * the keyboard (`code`), so it works whatever the layout, never types into the reply, and
 * never reaches an input method: key presses that belong to a composition (pinyin and the
 * like) are left alone.
 */
export type ShortcutAction = 'next' | 'previous' | 'accept' | 'reply' | 'close' | 'help'

export interface Shortcut {
  action: ShortcutAction
  keys: string
  label: string
  codes: readonly string[]
}

export const SHORTCUTS: readonly Shortcut[] = [
  { action: 'next', keys: 'Alt + ↓ / Alt + J', label: '下一个会话', codes: ['ArrowDown', 'KeyJ'] },
  {
    action: 'previous',
    keys: 'Alt + ↑ / Alt + K',
    label: '上一个会话',
    codes: ['ArrowUp', 'KeyK'],
  },
  { action: 'accept', keys: 'Alt + A', label: '接入会话', codes: ['KeyA'] },
  { action: 'reply', keys: 'Alt + R', label: '回复客户', codes: ['KeyR'] },
  { action: 'close', keys: 'Alt + E', label: '结束会话（填写小结）', codes: ['KeyE'] },
  { action: 'help', keys: 'Alt + /', label: '快捷键说明', codes: ['Slash'] },
]

/** The parts of a keyboard event the decision reads. */
export interface KeyPress {
  code: string
  altKey: boolean
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  isComposing?: boolean
  keyCode?: number
}

// Browsers report 229 for every key an input method takes.
const IME_KEY_CODE = 229

export function shortcutFor(press: KeyPress): ShortcutAction | null {
  if (press.isComposing || press.keyCode === IME_KEY_CODE) return null
  if (!press.altKey || press.ctrlKey || press.metaKey || press.shiftKey) return null
  return SHORTCUTS.find((s) => s.codes.includes(press.code))?.action ?? null
}

/** The conversation after (or before) the open one in the shown list; the first when none is open. */
export function neighbour<T extends { session_id: string }>(
  shown: readonly T[],
  openId: string | null,
  step: 1 | -1,
): T | null {
  if (!shown.length) return null
  const at = openId === null ? -1 : shown.findIndex((item) => item.session_id === openId)
  if (at < 0) return step === 1 ? shown[0] : shown[shown.length - 1]
  const next = at + step
  return next >= 0 && next < shown.length ? shown[next] : null
}
