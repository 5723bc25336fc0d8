import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  createLiveConnection,
  LIVE_RECONNECT_MS,
  liveConnectionUrl,
  type LiveFrame,
  type SocketLike,
} from '../useLiveConnection'

class FakeSocket implements SocketLike {
  onopen: ((event: Event) => void) | null = null
  onmessage: ((event: MessageEvent) => void) | null = null
  onclose: ((event: CloseEvent) => void) | null = null
  closed = false
  constructor(readonly url: string) {}
  close(): void {
    this.closed = true
  }
  open(): void {
    this.onopen?.(new Event('open'))
  }
  frame(data: string): void {
    this.onmessage?.({ data } as MessageEvent)
  }
  drop(code: number): void {
    this.onclose?.({ code } as CloseEvent)
  }
}

function harness(hidden = () => false) {
  const sockets: FakeSocket[] = []
  const frames: LiveFrame[] = []
  const signOut = vi.fn()
  const live = createLiveConnection({
    onFrame: (frame) => frames.push(frame),
    openSocket: (url) => {
      const socket = new FakeSocket(url)
      sockets.push(socket)
      return socket
    },
    signOut,
    isHidden: hidden,
  })
  const latest = () => sockets[sockets.length - 1]
  /** Closes the newest socket and lets the reconnect delay pass. */
  const dropAndWait = (code: number) => {
    latest().drop(code)
    vi.advanceTimersByTime(LIVE_RECONNECT_MS)
  }
  return { live, sockets, frames, signOut, latest, dropAndWait }
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.setItem('ycy_token', 'tok en')
})

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
})

describe('live connection address', () => {
  it.each([
    [{ protocol: 'http:', host: 'kefu.cn:8080' }, null, 'ws://kefu.cn:8080'],
    [{ protocol: 'https:', host: 'kefu.cn' }, null, 'wss://kefu.cn'],
    [{ protocol: 'ycy:', host: 'localhost' }, 'http://127.0.0.1:8000', 'ws://127.0.0.1:8000'],
    [{ protocol: 'ycy:', host: 'localhost' }, 'https://api.kefu.cn', 'wss://api.kefu.cn'],
    [{ protocol: 'https:', host: 'app.local' }, 'not an address', 'wss://app.local'],
  ])('page %j with API base %j', (page, base, origin) => {
    expect(liveConnectionUrl(page, 'tok en', base)).toBe(
      origin + '/api/agent/ws/agent?token=tok%20en',
    )
  })
})

describe('live connection closes', () => {
  it('five abnormal closes reconnect and the sixth signs out', () => {
    const { live, sockets, signOut, dropAndWait, latest } = harness()
    live.start()
    for (let i = 0; i < 5; i++) dropAndWait(1006)
    expect(sockets).toHaveLength(6)
    expect(signOut).not.toHaveBeenCalled()
    latest().drop(1006)
    expect(signOut).toHaveBeenCalledOnce()
    vi.advanceTimersByTime(10 * LIVE_RECONNECT_MS)
    expect(sockets).toHaveLength(6)
  })

  it('a successful open starts the count again', () => {
    const { live, signOut, dropAndWait, latest } = harness()
    live.start()
    for (let i = 0; i < 5; i++) dropAndWait(1006)
    latest().open()
    expect(live.closeCount).toBe(0)
    for (let i = 0; i < 5; i++) dropAndWait(1006)
    expect(signOut).not.toHaveBeenCalled()
  })

  it('normal closes only reconnect', () => {
    const { live, sockets, signOut, dropAndWait } = harness()
    live.start()
    for (let i = 0; i < 12; i++) dropAndWait(1000)
    expect(signOut).not.toHaveBeenCalled()
    expect(sockets).toHaveLength(13)
  })

  it('waits 3000 ms before reconnecting', () => {
    const { live, sockets, latest } = harness()
    live.start()
    latest().drop(1006)
    vi.advanceTimersByTime(LIVE_RECONNECT_MS - 1)
    expect(sockets).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(sockets).toHaveLength(2)
  })

  it('stop closes for good', () => {
    const { live, sockets, latest } = harness()
    live.start()
    live.stop()
    expect(latest().closed).toBe(true)
    latest().drop(1000)
    vi.advanceTimersByTime(LIVE_RECONNECT_MS * 3)
    expect(sockets).toHaveLength(1)
  })

  it('a close while hidden waits for the document to become visible', () => {
    let hidden = true
    const { live, sockets, latest } = harness(() => hidden)
    live.start()
    latest().drop(1006)
    vi.advanceTimersByTime(LIVE_RECONNECT_MS * 3)
    expect(sockets).toHaveLength(1)
    hidden = false
    document.dispatchEvent(new Event('visibilitychange'))
    expect(sockets).toHaveLength(2)
    live.stop()
  })

  it('passes JSON frames with a type and ignores the rest', () => {
    const { live, frames, latest } = harness()
    live.start()
    latest().frame('{"type":"new_session"}')
    latest().frame('not json')
    latest().frame('[1,2]')
    latest().frame('{"session_id":"s1"}')
    expect(frames).toEqual([{ type: 'new_session' }])
    live.stop()
  })
})
