import { describe, expect, it, vi } from 'vitest'
import { useEnterToSend } from '../useEnterToSend'

function press(keys: ReturnType<typeof useEnterToSend>, down: KeyboardEventInit, up = down) {
  const keydown = new KeyboardEvent('keydown', { cancelable: true, ...down })
  keys.onKeydown(keydown)
  keys.onKeyup(new KeyboardEvent('keyup', up))
  return keydown
}

describe('Enter to send', () => {
  it.each([
    ['plain Enter', { key: 'Enter' }, 1, true],
    ['Enter committing an input-method composition', { key: 'Enter', keyCode: 229 }, 0, false],
    ['Enter while composing', { key: 'Enter', isComposing: true }, 0, false],
    ['Shift+Enter', { key: 'Enter', shiftKey: true }, 0, false],
  ] as [string, KeyboardEventInit, number, boolean][])('%s', (_name, init, sends, prevented) => {
    const send = vi.fn()
    const keys = useEnterToSend(send)
    const keydown = press(keys, init, { key: 'Enter', shiftKey: init.shiftKey })
    expect(send).toHaveBeenCalledTimes(sends)
    expect(keydown.defaultPrevented).toBe(prevented)
  })

  it('the Enter after a committed composition sends', () => {
    const send = vi.fn()
    const keys = useEnterToSend(send)
    press(keys, { key: 'Enter', keyCode: 229 }, { key: 'Enter' })
    press(keys, { key: 'Enter' })
    expect(send).toHaveBeenCalledTimes(1)
  })
})
