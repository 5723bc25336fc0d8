import { computed, reactive, ref } from 'vue'
import {
  fetchMissedEvents,
  fetchSpeech,
  recogniseSpeech,
  startChatSession,
  uploadChatFile,
} from '../../api/chat'
import { newClientMessageId, type SendState } from '../../app/clientMessageId'
import { alertMessage } from '../../app/dialogs'
import { recordingToWav } from '../../app/wav'
import { parseSocketFrame } from '../../app/socketFrame'
import { chatText, initialLanguage, type ChatLanguage } from './chatTexts'
import { CUSTOMER_PHONE_KEY, usePhoneBinding } from './usePhoneBinding'
import { withinUploadLimit } from '../shared/uploadLimit'
import { useRecorder } from '../shared/useRecorder'

export const LANG_KEY = 'ycy_lang'
export const CLIENT_ID_KEY = 'ycy_client_id'
export const SESSION_ID_KEY = 'ycy_session_id'
export const VISITOR_RECONNECT_MS = 2000
export const RATING_DELAY_MS = 400

export type VisitorStatus = 'ai' | 'waiting' | 'active' | 'closed' | string

/** A message as the chat page shows it; system lines carry only sender and content. */
export interface ShownMessage {
  sender: string
  content: string
  time?: string
  media_type?: string
  media_url?: string
  file_name?: string
  /** The visitor's own messages: the id they were sent under and how the send stands. */
  client_msg_id?: string
  state?: SendState
  error?: string
}

/** The part of a WebSocket the page uses, so tests can hand in a fake. */
export interface VisitorSocketLike {
  readonly readyState: number
  onopen: ((event: Event) => void) | null
  onmessage: ((event: MessageEvent) => void) | null
  onclose: ((event: CloseEvent) => void) | null
  send(data: string): void
  close(): void
}

const SOCKET_OPEN = 1

/** "c" + milliseconds since the epoch in base 36 + up to 8 random base-36 characters. */
export function newClientId(now = Date.now(), random = Math.random()): string {
  return 'c' + now.toString(36) + random.toString(36).slice(2, 10)
}

/** Hours and minutes of the local time, two digits each. */
export function clockTime(date = new Date()): string {
  return String(date.getHours()).padStart(2, '0') + ':' + String(date.getMinutes()).padStart(2, '0')
}

/** Address of the visitor socket on the page's own origin. */
export function visitorSocketUrl(page: { protocol: string; host: string }, sessionId: string) {
  const scheme = page.protocol === 'https:' ? 'wss://' : 'ws://'
  return scheme + page.host + '/api/ws/chat/' + encodeURIComponent(sessionId)
}

/** A bot answer longer than 8 characters can be read aloud. */
export function canReadAloud(message: ShownMessage): boolean {
  return message.sender === 'ai' && !message.media_type && Array.from(message.content).length > 8
}

function storedClientId(): string {
  const existing = localStorage.getItem(CLIENT_ID_KEY)
  if (existing) return existing
  const made = newClientId()
  localStorage.setItem(CLIENT_ID_KEY, made)
  return made
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

export interface VisitorChatOptions {
  scrollToEnd?: () => void
  openSocket?: (url: string) => VisitorSocketLike
}

/**
 * Everything the visitor chat page does, without its markup: the conversation and its
 * socket (reopened 2000 ms after any close the page did not make itself), the bot, the
 * transfer to a human, files, voice input, the rating and the language switch.
 */
export function useVisitorChat(options: VisitorChatOptions = {}) {
  const scrollToEnd = options.scrollToEnd ?? (() => undefined)
  const openSocket = options.openSocket ?? ((url: string) => new WebSocket(url))

  const lang = ref<ChatLanguage>(
    initialLanguage(localStorage.getItem(LANG_KEY), navigator.language || ''),
  )
  const sessionId = ref('')
  const status = ref<VisitorStatus>('ai')
  const agentName = ref('')
  const messages = ref<ShownMessage[]>([])
  const quickQuestions = ref<string[]>([])
  const typing = ref(false)
  const reply = ref('')
  const uploading = ref(false)
  const rating = reactive({ open: false, stars: 0, note: '' })
  const previewUrl = ref('')

  const t = (key: string, values?: Record<string, string>) => chatText(lang.value, key, values)
  const phone = usePhoneBinding(() => sessionId.value, t)

  let socket: VisitorSocketLike | null = null
  // The number of the newest frame applied; a frame not newer was seen already.
  let lastSeq = 0
  // Frames that arrive while missed ones are being fetched wait, so order is kept.
  let held: Record<string, unknown>[] | null = null
  let closedByPage = false
  let reconnectTimer: ReturnType<typeof setTimeout> | undefined
  let ratingTimer: ReturnType<typeof setTimeout> | undefined
  let left = false

  const socketOpen = () => socket !== null && socket.readyState === SOCKET_OPEN

  // A system line (hand-over, agent joined, ...) means the bot is no longer writing.
  function addSystem(content: string): void {
    typing.value = false
    messages.value.push({ sender: 'system', content })
    scrollToEnd()
  }

  function addMessage(message: Omit<ShownMessage, 'time'>): void {
    messages.value.push({
      media_type: '',
      media_url: '',
      file_name: '',
      ...message,
      time: clockTime(),
    })
    scrollToEnd()
  }

  function updateOwn(clientMsgId: string, fields: Partial<ShownMessage>): void {
    const index = messages.value.findIndex((m) => m.client_msg_id === clientMsgId)
    if (index >= 0) messages.value[index] = { ...messages.value[index], ...fields }
  }

  /** Applies a frame once: numbered frames not newer than the last applied are repeats. */
  function receive(frame: Record<string, unknown>): void {
    if (held) {
      held.push(frame)
      return
    }
    if (typeof frame.seq === 'number') {
      if (frame.seq <= lastSeq) return
      lastSeq = frame.seq
    }
    handleFrame(frame)
  }

  function handleFrame(frame: Record<string, unknown>): void {
    switch (frame.type) {
      case 'message': {
        const sender = text(frame.sender)
        if (sender === 'system') {
          addSystem(text(frame.content))
        } else if (sender === 'customer' && frame.echo) {
          typing.value = false
          const own = text(frame.client_msg_id)
          if (own) updateOwn(own, { state: undefined, error: undefined })
        } else {
          typing.value = false
          addMessage({
            sender,
            content: text(frame.content),
            media_type: text(frame.media_type),
            media_url: text(frame.media_url),
            file_name: text(frame.file_name),
          })
        }
        break
      }
      case 'typing':
        typing.value = true
        scrollToEnd()
        break
      case 'transfer_result':
        status.value = text(frame.status)
        if (status.value === 'waiting') addSystem(t('transferToAgent'))
        break
      case 'agent_joined':
        status.value = 'active'
        agentName.value = text(frame.agent)
        addSystem(t('agentJoined', { a: agentName.value }))
        break
      case 'agent_ended':
        status.value = 'closed'
        addSystem(t('agentEnded'))
        if (ratingTimer !== undefined) clearTimeout(ratingTimer)
        ratingTimer = setTimeout(() => {
          ratingTimer = undefined
          rating.open = true
        }, RATING_DELAY_MS)
        break
      case 'rate_ok':
        rating.open = false
        break
      case 'error': {
        const own = text(frame.client_msg_id)
        if (own) updateOwn(own, { state: 'failed', error: text(frame.detail) })
        break
      }
    }
  }

  function sendOwn(message: ShownMessage): void {
    if (!socketOpen() || !message.client_msg_id) return
    const frame: Record<string, unknown> = {
      type: 'message',
      content: message.content,
      client_msg_id: message.client_msg_id,
    }
    if (message.media_type) {
      frame.media_type = message.media_type
      frame.media_url = message.media_url
      frame.file_name = message.file_name
    }
    socket!.send(JSON.stringify(frame))
  }

  // After a reconnect or a wake: the frames missed since the last number, then the own
  // messages still waiting to be sent, under their first id (the service stores them once).
  async function catchUp(): Promise<void> {
    if (held || !sessionId.value) return
    held = []
    const id = sessionId.value
    try {
      for (let page = 0; page < 20; page += 1) {
        const answer = await fetchMissedEvents(id, lastSeq)
        if (sessionId.value !== id) return
        for (const frame of answer.events ?? []) {
          if (typeof frame.seq === 'number' && frame.seq > lastSeq) {
            lastSeq = frame.seq
            handleFrame(frame)
          }
        }
        if (!answer.more) break
      }
    } catch {
      // the next reconnect or wake tries again
    } finally {
      const waiting = held ?? []
      held = null
      for (const frame of waiting) receive(frame)
    }
    for (const message of messages.value) if (message.state === 'sending') sendOwn(message)
  }

  function connect(): void {
    reconnectTimer = undefined
    if (left || !sessionId.value) return
    const current = openSocket(visitorSocketUrl(window.location, sessionId.value))
    socket = current
    current.onopen = () => {
      if (socket === current) void catchUp()
    }
    current.onmessage = (event: MessageEvent) => {
      if (socket !== current) return
      const frame = parseSocketFrame(event.data)
      if (frame) receive(frame)
    }
    current.onclose = () => {
      if (socket !== current) return
      socket = null
      if (closedByPage || left) return
      reconnectTimer = setTimeout(connect, VISITOR_RECONNECT_MS)
    }
  }

  function closeSocket(): void {
    closedByPage = true
    if (reconnectTimer !== undefined) clearTimeout(reconnectTimer)
    reconnectTimer = undefined
    const current = socket
    socket = null
    current?.close()
  }

  async function createConversation(): Promise<void> {
    let answer
    try {
      answer = await startChatSession({
        source: window.location.href,
        customer_phone: localStorage.getItem(CUSTOMER_PHONE_KEY) ?? '',
        lang: lang.value,
        client_id: storedClientId(),
        session_id: localStorage.getItem(SESSION_ID_KEY) ?? '',
      })
    } catch {
      return
    }
    if (left) return
    sessionId.value = answer.session_id
    lastSeq = typeof answer.seq === 'number' ? answer.seq : 0
    localStorage.setItem(SESSION_ID_KEY, answer.session_id)
    status.value = answer.status || 'ai'
    // A reloaded page continuing an agent conversation names that agent again.
    if (typeof answer.agent === 'string' && answer.agent) agentName.value = answer.agent
    quickQuestions.value = Array.isArray(answer.quick_questions) ? answer.quick_questions : []
    if (!answer.reused) addSystem(answer.welcome ?? '')
    closedByPage = false
    connect()
    scrollToEnd()
  }

  /**
   * Sends text under a new id. While the socket is away the message stays in view marked as
   * sending and goes once it is back.
   */
  function send(question?: string): void {
    const content = (question ?? reply.value).trim()
    if (!content || !sessionId.value) return
    const clientMsgId = newClientMessageId()
    addMessage({ sender: 'customer', content, client_msg_id: clientMsgId, state: 'sending' })
    if (question === undefined) reply.value = ''
    sendOwn(messages.value[messages.value.length - 1])
    scrollToEnd()
  }

  /** Sends a failed message again, under its first id. */
  function retry(message: ShownMessage): void {
    if (message.state !== 'failed' || !message.client_msg_id) return
    updateOwn(message.client_msg_id, { state: 'sending', error: undefined })
    sendOwn(message)
  }

  function askForHuman(): void {
    if (!socketOpen()) return
    socket!.send(JSON.stringify({ type: 'transfer' }))
  }

  async function sendFile(file: File | null | undefined): Promise<void> {
    if (!file) return
    if (!withinUploadLimit(file)) {
      alertMessage(t('fileTooLarge'))
      return
    }
    uploading.value = true
    try {
      const answer = await uploadChatFile(file)
      const name = answer.file_name || file.name
      addMessage({
        sender: 'customer',
        content: name,
        media_type: answer.media_type,
        media_url: answer.url,
        file_name: name,
        client_msg_id: newClientMessageId(),
        state: 'sending',
      })
      sendOwn(messages.value[messages.value.length - 1])
      scrollToEnd()
    } catch (err) {
      alertMessage(t('uploadFail') + (err instanceof Error ? err.message : ''))
    } finally {
      uploading.value = false
    }
  }

  async function dictate(recording: Blob | null): Promise<void> {
    if (!recording) return
    try {
      const wav = await recordingToWav(recording)
      const answer = await recogniseSpeech(wav)
      const heard = typeof answer?.text === 'string' ? answer.text : ''
      if (heard.trim()) {
        reply.value = heard
        send()
      }
    } catch (err) {
      const reason = err instanceof Error && err.message ? err.message : '请重试'
      alertMessage(t('asrFail') + reason)
    }
  }

  const recorder = useRecorder((recording) => dictate(recording))

  async function toggleVoice(): Promise<void> {
    if (recorder.recording.value) {
      recorder.stop()
      return
    }
    const started = await recorder.start()
    if (started.state !== 'started') alertMessage(t('micFail'))
  }

  /** Plays a bot answer once; a failure stays silent. */
  async function readAloud(message: ShownMessage): Promise<void> {
    try {
      const audio = await fetchSpeech(message.content)
      if (!audio) return
      const url = URL.createObjectURL(audio)
      const player = new Audio(url)
      player.onended = () => URL.revokeObjectURL(url)
      await player.play()
    } catch {
      // reading aloud is a convenience; nothing to tell the visitor
    }
  }

  function submitRating(): void {
    if (rating.stars < 1 || !socketOpen()) return
    socket!.send(JSON.stringify({ type: 'rate', star: rating.stars, note: rating.note }))
  }

  async function switchLanguage(): Promise<void> {
    lang.value = lang.value === 'zh' ? 'en' : 'zh'
    localStorage.setItem(LANG_KEY, lang.value)
    closeSocket()
    messages.value = []
    quickQuestions.value = []
    status.value = 'ai'
    typing.value = false
    await createConversation()
  }

  // Back from sleep or a hidden tab: the socket may look open but have missed frames.
  function onVisible(): void {
    if (document.visibilityState === 'visible' && socketOpen()) void catchUp()
  }

  function start(): Promise<void> {
    document.addEventListener('visibilitychange', onVisible)
    return createConversation()
  }

  function leave(): void {
    document.removeEventListener('visibilitychange', onVisible)
    left = true
    closeSocket()
    if (ratingTimer !== undefined) clearTimeout(ratingTimer)
    recorder.discard()
    phone.dispose()
  }

  const placeholder = computed(() =>
    recorder.recording.value
      ? t('listen')
      : status.value === 'waiting'
        ? t('waitingPlaceholder')
        : t('inputPlaceholder'),
  )

  return {
    lang,
    t,
    sessionId,
    status,
    agentName,
    messages,
    quickQuestions,
    typing,
    reply,
    uploading,
    rating,
    previewUrl,
    placeholder,
    recording: recorder.recording,
    phone,
    start,
    leave,
    send,
    retry,
    askForHuman,
    sendFile,
    toggleVoice,
    submitRating,
    readAloud,
    switchLanguage,
    handleFrame,
    isSocketOpen: socketOpen,
  }
}

export type VisitorChat = ReturnType<typeof useVisitorChat>
