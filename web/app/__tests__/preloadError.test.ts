import { describe, expect, it, vi } from 'vitest'
import { forwardPreloadErrors } from '../preloadError'

function loaderFailure(error: Error): Event {
  const event = new Event('vite:preloadError', { cancelable: true }) as Event & { payload: Error }
  event.payload = error
  return event
}

describe('failed page-module loads', () => {
  it.each([
    ['nobody cancels: the loader failure stands', false],
    ['a listener cancels: the loader failure is cancelled too', true],
  ])('%s', (_name, cancel) => {
    const target = new EventTarget() as Window
    forwardPreloadErrors(target)
    const seen = vi.fn((event: Event) => {
      if (cancel) event.preventDefault()
    })
    target.addEventListener('app:preloadError', seen)

    const error = new Error('Unable to preload CSS for /assets/Logs-x.css')
    const original = loaderFailure(error)
    target.dispatchEvent(original)

    const forwarded = seen.mock.calls[0][0] as CustomEvent
    expect(forwarded.cancelable).toBe(true)
    expect(forwarded.detail).toBe(error)
    expect(original.defaultPrevented).toBe(cancel)
  })
})
