import { reactive, ref, watch, type Ref } from 'vue'
import {
  acceptConversation,
  closeConversation,
  fetchHistory,
  markConversationRead,
  sendAgentMedia,
  sendAgentText,
  type ChatMessageRecord,
  type ConversationRecord,
  type SentAnswer,
} from '../../api/agent'
import { uploadChatFile } from '../../api/chat'
import { newClientMessageId } from '../../app/clientMessageId'
import { alertMessage, showError } from '../../app/dialogs'
import { messageOf, type HttpError } from '../../app/http'
import { isMobileShell } from '../../app/native'
import { notifyDesktop } from '../../app/notifier'
import { loadPage } from '../../app/pageLoad'
import { clearSession } from '../../app/session'
import { logout } from '../../api/auth'
import { recordingToWav } from '../../app/wav'
import { closingSummary } from './conversationLabels'
import { withinUploadLimit } from '../shared/uploadLimit'
import { noticeFor, useConversationList, type ConversationList } from './useConversationList'
import { createLiveConnection, type LiveConnection, type LiveFrame } from './useLiveConnection'
import { recordingLabel, useRecorder, type Recorder } from '../shared/useRecorder'
import { mergeMessages, type ChangeFrame } from './conversationStore'
import { useDrafts } from './useDrafts'

export const POLL_INTERVAL_MS = 5000
export const MEDIA_SEND_FAILED = '媒体消息发送失败，请确认会话仍为“进行中”后重试'
/** Messages per history page: the newest when a conversation opens, older ones on scrolling up. */
export const HISTORY_PAGE = 50
// A poll tick this much later than due means the computer slept: fetch what was missed.
const WAKE_GAP_MS = 3 * POLL_INTERVAL_MS

/** A message as the workbench shows it: own messages carry how their send stands. */
export interface ShownMessage extends ChatMessageRecord {
  state?: 'sending' | 'failed'
  /** Why a send failed, shown on the message. */
  error?: string
}

// No answer arrived at all (network gone, time-out): the HTTP client's status 0.
function noAnswer(err: unknown): boolean {
  return typeof err === 'object' && err !== null && (err as HttpError).status === 0
}

interface Outgoing {
  sessionId: string
  clientMsgId: string
  media: boolean
  send: () => Promise<SentAnswer>
}

export type Pane = 'list' | 'chat'

export interface MediaToSend {
  media_type: string
  media_url: string
  file_name: string
  file_size?: number
  content?: string
}

export interface Workbench extends ConversationList {
  current: Ref<ConversationRecord | null>
  messages: Ref<ShownMessage[]>
  /** Whether older messages than the shown ones remain. */
  hasOlder: Ref<boolean>
  pane: Ref<Pane>
  reply: Ref<string>
  linkPanel: { open: boolean; title: string; url: string }
  emojiOpen: Ref<boolean>
  closeDialog: { open: boolean; category: string; text: string }
  recorder: Recorder
  start(): void
  stop(): void
  openConversation(record: ConversationRecord): Promise<void>
  loadOlder(): Promise<boolean>
  retry(message: ShownMessage): Promise<void>
  resync(): Promise<void>
  accept(): Promise<void>
  sendText(): Promise<void>
  sendMedia(media: MediaToSend, target?: ConversationRecord | null): Promise<void>
  sendFile(file: File | null | undefined): Promise<void>
  sendLink(): Promise<void>
  addEmoji(emoji: string): void
  submitClose(): Promise<void>
  toggleRecording(): Promise<void>
  handleFrame(frame: LiveFrame): void
  backToList(): void
  signOut(): void
}

/**
 * Everything the agent workbench does, without its markup: the conversation list with its
 * 5-second poll, the live connection and the notifications it raises, the open
 * conversation, replies of every kind, and closing with a summary. `scrollToEnd` is called
 * whenever the newest message should come into view.
 */
export function useWorkbench(scrollToEnd: () => void = () => undefined): Workbench {
  const list = useConversationList()
  const drafts = useDrafts()
  const current = ref<ConversationRecord | null>(null)
  const messages = ref<ShownMessage[]>([])
  const hasOlder = ref(false)
  const pane = ref<Pane>('list')
  const reply = ref('')
  const linkPanel = reactive({ open: false, title: '', url: '' })
  const emojiOpen = ref(false)
  const closeDialog = reactive({ open: false, category: '', text: '' })
  let poller: ReturnType<typeof setInterval> | undefined
  let lastTick = 0
  let live: LiveConnection | null = null
  let loadingOlder = false
  // Sends that got no answer (network gone): tried again on reconnect, with the same id.
  const outbox = new Map<string, Outgoing>()
  let readTimer: ReturnType<typeof setTimeout> | undefined

  // The reply field holds the open conversation's draft.
  watch(reply, (text) => {
    if (current.value) drafts.saveDraft(current.value.session_id, text)
  })

  function showMessages(sessionId: string, shown: ShownMessage[]): void {
    // Own messages of this conversation still on their way stay in view.
    const pending = [...outbox.values()]
      .filter((item) => item.sessionId === sessionId)
      .map((item) => item.clientMsgId)
    const kept = messages.value.filter(
      (m) => m.state && m.client_msg_id && pending.includes(m.client_msg_id),
    )
    messages.value = mergeMessages(shown, kept) as ShownMessage[]
  }

  async function openConversation(record: ConversationRecord): Promise<void> {
    let answer
    try {
      answer = await fetchHistory(record.session_id, { limit: HISTORY_PAGE })
    } catch {
      return
    }
    const switching = current.value?.session_id !== answer.session.session_id
    if (switching) messages.value = []
    current.value = answer.session
    showMessages(answer.session.session_id, Array.isArray(answer.messages) ? answer.messages : [])
    hasOlder.value = answer.has_more === true
    if (switching) reply.value = drafts.draftFor(answer.session.session_id)
    if (isMobileShell) pane.value = 'chat'
    list.markRead(record.session_id)
    scrollToEnd()
  }

  /** Loads the page before the oldest shown message; answers whether it added any. */
  async function loadOlder(): Promise<boolean> {
    const open = current.value
    const oldest = messages.value.find((m) => typeof m.id === 'number')?.id
    if (!open || !hasOlder.value || loadingOlder || oldest === undefined) return false
    loadingOlder = true
    try {
      const answer = await fetchHistory(open.session_id, { limit: HISTORY_PAGE, before: oldest })
      if (current.value?.session_id !== open.session_id) return false
      const older = Array.isArray(answer.messages) ? answer.messages : []
      messages.value = [...older, ...messages.value]
      hasOlder.value = answer.has_more === true
      return older.length > 0
    } catch {
      return false
    } finally {
      loadingOlder = false
    }
  }

  // Messages of the open conversation after the newest shown one (after a reconnect).
  async function catchUpOpen(): Promise<void> {
    const open = current.value
    if (!open) return
    const ids = messages.value.map((m) => m.id).filter((id): id is number => typeof id === 'number')
    if (!ids.length) return
    let answer
    try {
      answer = await fetchHistory(open.session_id, { after: Math.max(...ids) })
    } catch {
      return
    }
    if (current.value?.session_id !== open.session_id) return
    messages.value = mergeMessages(messages.value, answer.messages ?? [])
    list.markRead(open.session_id)
  }

  async function accept(): Promise<void> {
    const open = current.value
    if (!open) return
    try {
      await acceptConversation(open.session_id)
    } catch {
      return
    }
    await list.load()
    const fresh = list.conversations.value.find((item) => item.session_id === open.session_id)
    await openConversation(fresh ?? open)
  }

  function updateOwn(clientMsgId: string, fields: Partial<ShownMessage>): void {
    const index = messages.value.findIndex((m) => m.client_msg_id === clientMsgId)
    if (index < 0) return
    const next = [...messages.value]
    next[index] = { ...next[index], ...fields }
    messages.value = next
  }

  /**
   * Sends through `send` with the message's own id. No answer at all (network gone): it stays
   * marked as sending and goes again on reconnect. A refusal: it is marked failed, with the
   * reason and a retry.
   */
  async function deliver(item: Outgoing): Promise<void> {
    outbox.set(item.clientMsgId, item)
    let answer: SentAnswer
    try {
      answer = await item.send()
    } catch (err) {
      if (noAnswer(err)) return
      outbox.delete(item.clientMsgId)
      if (current.value?.session_id === item.sessionId) {
        const error = item.media ? MEDIA_SEND_FAILED : '发送失败：' + messageOf(err)
        updateOwn(item.clientMsgId, { state: 'failed', error })
      }
      return
    }
    outbox.delete(item.clientMsgId)
    if (current.value?.session_id !== item.sessionId) return
    const stored = answer?.message
    if (stored && typeof stored.id === 'number') {
      messages.value = mergeMessages(messages.value, [
        { ...stored, client_msg_id: item.clientMsgId },
      ])
    }
    updateOwn(item.clientMsgId, { state: undefined, error: undefined })
  }

  function appendOwn(message: ShownMessage): void {
    messages.value = [...messages.value, message]
    scrollToEnd()
  }

  async function sendText(): Promise<void> {
    const text = reply.value.trim()
    const open = current.value
    if (!text || !open) return
    const clientMsgId = newClientMessageId()
    appendOwn({ sender: 'agent', content: text, client_msg_id: clientMsgId, state: 'sending' })
    reply.value = ''
    await deliver({
      sessionId: open.session_id,
      clientMsgId,
      media: false,
      send: () => sendAgentText(open.session_id, text, clientMsgId),
    })
  }

  async function sendMedia(
    media: MediaToSend,
    target: ConversationRecord | null = current.value,
  ): Promise<void> {
    if (!target) return
    const clientMsgId = newClientMessageId()
    const message: ShownMessage = {
      sender: 'agent',
      content: media.content ?? '',
      media_type: media.media_type,
      media_url: media.media_url,
      file_name: media.file_name,
      client_msg_id: clientMsgId,
      state: 'sending',
    }
    if (current.value?.session_id === target.session_id) appendOwn(message)
    const body = {
      content: message.content,
      media_type: media.media_type,
      media_url: media.media_url,
      file_name: media.file_name,
      file_size: media.file_size ?? 0,
    }
    await deliver({
      sessionId: target.session_id,
      clientMsgId,
      media: true,
      send: () => sendAgentMedia(target.session_id, body, clientMsgId),
    })
  }

  /** Sends a failed message again, under the same id. */
  async function retry(message: ShownMessage): Promise<void> {
    const open = current.value
    const clientMsgId = message.client_msg_id
    if (!open || !clientMsgId || message.state !== 'failed') return
    updateOwn(clientMsgId, { state: 'sending', error: undefined })
    const body = {
      content: message.content,
      media_type: message.media_type ?? '',
      media_url: message.media_url ?? '',
      file_name: message.file_name ?? '',
      file_size: 0,
    }
    await deliver({
      sessionId: open.session_id,
      clientMsgId,
      media: body.media_type !== '',
      send: () =>
        body.media_type
          ? sendAgentMedia(open.session_id, body, clientMsgId)
          : sendAgentText(open.session_id, message.content, clientMsgId),
    })
  }

  async function sendFile(file: File | null | undefined): Promise<void> {
    if (!file) return
    if (!withinUploadLimit(file)) {
      alertMessage('文件不能超过 50MB')
      return
    }
    let answer
    try {
      answer = await uploadChatFile(file)
    } catch (err) {
      showError('上传失败：', err)
      return
    }
    await sendMedia({
      media_type: answer.media_type,
      media_url: answer.url,
      file_name: answer.file_name,
      file_size: answer.size ?? file.size,
      content: '',
    })
  }

  async function sendLink(): Promise<void> {
    const url = linkPanel.url.trim()
    if (!url) return
    const title = linkPanel.title.trim()
    linkPanel.title = ''
    linkPanel.url = ''
    linkPanel.open = false
    await sendMedia({
      media_type: 'link',
      media_url: url,
      file_name: title || url,
      file_size: 0,
      content: title || '链接',
    })
  }

  function addEmoji(emoji: string): void {
    reply.value += emoji
    emojiOpen.value = false
  }

  async function submitClose(): Promise<void> {
    const open = current.value
    if (!open || !closeDialog.text.trim()) return
    try {
      await closeConversation(
        open.session_id,
        closingSummary(closeDialog.category, closeDialog.text),
      )
    } catch {
      return
    }
    closeDialog.open = false
    closeDialog.text = ''
    drafts.saveDraft(open.session_id, '')
    current.value = null
    messages.value = []
    hasOlder.value = false
    // On a phone the empty chat pane is a dead end; the agent goes back to the list.
    if (isMobileShell) pane.value = 'list'
    await list.load()
  }

  async function sendRecording(recording: Blob | null, seconds: number): Promise<void> {
    const target = current.value
    recorder.seconds.value = 0
    if (!recording) return
    try {
      const wav = await recordingToWav(recording)
      const answer = await uploadChatFile(wav, '语音_' + Date.now() + '.wav')
      await sendMedia(
        {
          media_type: 'audio',
          media_url: answer.url,
          file_name: answer.file_name,
          file_size: wav.size,
          content: recordingLabel(seconds),
        },
        target,
      )
    } catch (err) {
      showError('上传失败：', err)
    }
  }

  const recorder = useRecorder(sendRecording)

  async function toggleRecording(): Promise<void> {
    if (recorder.recording.value) {
      recorder.stop()
      return
    }
    const started = await recorder.start()
    if (started.state === 'unsupported') alertMessage('当前浏览器不支持录音')
    else if (started.state === 'denied') showError('无法访问麦克风：', started.error)
  }

  function scheduleRead(sessionId: string): void {
    if (readTimer !== undefined) clearTimeout(readTimer)
    readTimer = setTimeout(() => {
      readTimer = undefined
      markConversationRead(sessionId).catch(() => undefined)
    }, 1000)
  }

  function handleFrame(frame: LiveFrame): void {
    if (!['new_session', 'new_message', 'session_taken', 'message_update'].includes(frame.type)) {
      return
    }
    const openId = current.value?.session_id ?? null
    const notice = noticeFor(frame, list.conversations.value, openId)
    if (notice) void notifyDesktop(notice.title, notice.body)
    const change = frame as ChangeFrame
    // A frame without the changed record comes from an older service: reload what it names.
    if (!change.conversation) void list.load()
    else list.applyFrame(change)
    const touchesOpen =
      openId !== null &&
      frame.session_id === openId &&
      (frame.type === 'new_message' || frame.type === 'message_update')
    if (!touchesOpen) return
    const message = change.message
    if (message && typeof message.id === 'number') {
      messages.value = mergeMessages(messages.value, [message])
      list.markRead(openId)
      if (message.sender === 'customer') scheduleRead(openId)
      scrollToEnd()
    } else {
      void catchUpOpen().then(scrollToEnd)
    }
  }

  /** After a reconnect or a wake: what changed in the list, the open conversation's new
   *  messages, and the sends that got no answer. */
  async function resync(): Promise<void> {
    await Promise.all([list.load(), catchUpOpen()])
    for (const item of [...outbox.values()]) void deliver(item)
  }

  // The poll also notices a socket that went quiet without closing: when the open
  // conversation changed, its newer messages are fetched.
  async function poll(): Promise<void> {
    const changed = await list.load()
    const openId = current.value?.session_id
    if (openId && changed.includes(openId)) await catchUpOpen()
  }

  function tick(): void {
    const now = Date.now()
    const slept = lastTick !== 0 && now - lastTick > WAKE_GAP_MS
    lastTick = now
    if (slept) void resync()
    else void poll()
  }

  function onOnline(): void {
    void resync()
  }

  function start(): void {
    void list.load()
    live = createLiveConnection({
      onFrame: handleFrame,
      onOpen: (again) => {
        if (again) void resync()
      },
    })
    live.start()
    lastTick = Date.now()
    poller = setInterval(tick, POLL_INTERVAL_MS)
    window.addEventListener('online', onOnline)
  }

  function stop(): void {
    if (poller !== undefined) clearInterval(poller)
    poller = undefined
    if (readTimer !== undefined) clearTimeout(readTimer)
    readTimer = undefined
    window.removeEventListener('online', onOnline)
    live?.stop()
    live = null
    recorder.discard()
  }

  function backToList(): void {
    pane.value = 'list'
  }

  async function signOut(): Promise<void> {
    stop()
    drafts.clearDrafts()
    await logout()
    clearSession()
    loadPage('/agent/login')
  }

  return {
    ...list,
    current,
    messages,
    hasOlder,
    pane,
    reply,
    linkPanel,
    emojiOpen,
    closeDialog,
    recorder,
    start,
    stop,
    openConversation,
    loadOlder,
    retry,
    resync,
    accept,
    sendText,
    sendMedia,
    sendFile,
    sendLink,
    addEmoji,
    submitClose,
    toggleRecording,
    handleFrame,
    backToList,
    signOut,
  }
}
