import { apiBase } from '../../app/apiBase'
import { loadPage } from '../../app/pageLoad'
import { isDesktopShell } from '../../app/native'
import { clearSession, readToken } from '../../app/session'
import { parseSocketFrame } from '../../app/socketFrame'

export const LIVE_RECONNECT_MS = 3000
/** Abnormal closes in a row after which the next one signs the agent out. */
export const LIVE_CLOSE_LIMIT = 5
const ABNORMAL_CLOSE = 1006
const LIVE_PATH = '/api/agent/ws/agent'

/** A frame of the agent socket; only `type` is always there. */
export interface LiveFrame {
  type: string
  session_id?: string
  content?: string
  [field: string]: unknown
}

/** The bits of a WebSocket the connection uses, so tests can hand in a fake. */
export interface SocketLike {
  onopen: ((event: Event) => void) | null
  onmessage: ((event: MessageEvent) => void) | null
  onclose: ((event: CloseEvent) => void) | null
  close(code?: number): void
}

export interface PageLocation {
  protocol: string
  host: string
}

/**
 * Address of the agent socket: the page's scheme and host, or inside the desktop shell the
 * API base's (an API base that cannot be parsed leaves the page's values).
 */
export function liveConnectionUrl(
  page: PageLocation,
  token: string,
  desktopApiBase: string | null,
): string {
  let secure = page.protocol === 'https:'
  let host = page.host
  if (desktopApiBase !== null) {
    try {
      const base = new URL(desktopApiBase)
      if (base.host) {
        host = base.host
        secure = base.protocol === 'https:'
      }
    } catch {
      // keep the page's own scheme and host
    }
  }
  return (secure ? 'wss://' : 'ws://') + host + LIVE_PATH + '?token=' + encodeURIComponent(token)
}

export interface LiveConnectionOptions {
  onFrame(frame: LiveFrame): void
  /** Called on every successful open; `again` after the first (what was missed is fetched then). */
  onOpen?: (again: boolean) => void
  /** Replaces the socket constructor (tests). */
  openSocket?: (url: string) => SocketLike
  /** Replaces sign-out (tests); by default removes the token and role and loads the sign-in page. */
  signOut?: () => void
  isHidden?: () => boolean
}

export interface LiveConnection {
  start(): void
  /** Closes for good: no reconnect follows. */
  stop(): void
  /** Closes since the last successful open (exposed for the page's tests). */
  readonly closeCount: number
}

function defaultSignOut(): void {
  clearSession()
  loadPage('/agent/login')
}

/**
 * The workbench's live connection. Reconnects 3000 ms after every close; the sixth abnormal
 * close (1006) without a successful open in between signs the agent out, because the token
 * is then most likely refused. While the document is hidden no reconnect is scheduled; the
 * connection is opened again when the document becomes visible.
 */
export function createLiveConnection(options: LiveConnectionOptions): LiveConnection {
  const openSocket = options.openSocket ?? ((url: string) => new WebSocket(url))
  const signOut = options.signOut ?? defaultSignOut
  const isHidden = options.isHidden ?? (() => document.visibilityState === 'hidden')
  let socket: SocketLike | null = null
  let opened = false
  let closes = 0
  let stopped = true
  let timer: ReturnType<typeof setTimeout> | undefined

  function connect(): void {
    timer = undefined
    if (stopped) return
    const url = liveConnectionUrl(
      window.location,
      readToken() ?? '',
      isDesktopShell ? apiBase() : null,
    )
    const current = openSocket(url)
    socket = current
    current.onopen = () => {
      if (socket !== current) return
      closes = 0
      const again = opened
      opened = true
      options.onOpen?.(again)
    }
    current.onmessage = (event: MessageEvent) => {
      if (socket !== current) return
      const frame = parseSocketFrame(event.data)
      if (frame && typeof frame.type === 'string') options.onFrame(frame as unknown as LiveFrame)
    }
    current.onclose = (event: CloseEvent) => {
      if (socket !== current) return
      socket = null
      if (stopped) return
      if (event.code === ABNORMAL_CLOSE && closes >= LIVE_CLOSE_LIMIT) {
        stop()
        signOut()
        return
      }
      closes += 1
      if (isHidden()) return
      timer = setTimeout(connect, LIVE_RECONNECT_MS)
    }
  }

  function onVisibility(): void {
    if (stopped || isHidden() || socket || timer !== undefined) return
    connect()
  }

  function start(): void {
    if (!stopped) return
    stopped = false
    document.addEventListener('visibilitychange', onVisibility)
    connect()
  }

  function stop(): void {
    stopped = true
    document.removeEventListener('visibilitychange', onVisibility)
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    const current = socket
    socket = null
    current?.close()
  }

  return {
    start,
    stop,
    get closeCount() {
      return closes
    },
  }
}
