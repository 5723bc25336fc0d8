import { reactive, ref, type Ref } from 'vue'
import {
  acceptConversation,
  closeConversation,
  fetchHistory,
  sendAgentMedia,
  sendAgentText,
  type ChatMessageRecord,
  type ConversationRecord,
} from '../api/agent'
import { uploadChatFile } from '../api/chat'
import { alertMessage, showError } from '../app/dialogs'
import { isMobileShell } from '../app/native'
import { notifyDesktop } from '../app/notifier'
import { loadPage } from '../app/pageLoad'
import { clearSession } from '../app/session'
import { recordingToWav } from '../app/wav'
import { closingSummary } from './conversationLabels'
import { withinUploadLimit } from './uploadLimit'
import { noticeFor, useConversationList, type ConversationList } from './useConversationList'
import { createLiveConnection, type LiveConnection, type LiveFrame } from './useLiveConnection'
import { recordingLabel, useRecorder, type Recorder } from './useRecorder'

export const POLL_INTERVAL_MS = 5000
export const MEDIA_SEND_FAILED = '媒体消息发送失败，请确认会话仍为“进行中”后重试'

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
  messages: Ref<ChatMessageRecord[]>
  pane: Ref<Pane>
  reply: Ref<string>
  linkPanel: { open: boolean; title: string; url: string }
  emojiOpen: Ref<boolean>
  closeDialog: { open: boolean; category: string; text: string }
  recorder: Recorder
  start(): void
  stop(): void
  openConversation(record: ConversationRecord): Promise<void>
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
  const current = ref<ConversationRecord | null>(null)
  const messages = ref<ChatMessageRecord[]>([])
  const pane = ref<Pane>('list')
  const reply = ref('')
  const linkPanel = reactive({ open: false, title: '', url: '' })
  const emojiOpen = ref(false)
  const closeDialog = reactive({ open: false, category: '', text: '' })
  let poller: ReturnType<typeof setInterval> | undefined
  let live: LiveConnection | null = null

  async function openConversation(record: ConversationRecord): Promise<void> {
    let answer
    try {
      answer = await fetchHistory(record.session_id)
    } catch {
      return
    }
    current.value = answer.session
    messages.value = Array.isArray(answer.messages) ? answer.messages : []
    if (isMobileShell) pane.value = 'chat'
    list.markRead(record.session_id)
    scrollToEnd()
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

  function appendOwn(message: ChatMessageRecord): void {
    messages.value.push(message)
    scrollToEnd()
  }

  // Optimistic messages are removed by identity, so a failed send takes back exactly its own.
  function removeOwn(message: ChatMessageRecord): void {
    const index = messages.value.findIndex((item) => item === message)
    if (index >= 0) messages.value.splice(index, 1)
  }

  async function sendText(): Promise<void> {
    const text = reply.value.trim()
    const open = current.value
    if (!text || !open) return
    const message: ChatMessageRecord = { sender: 'agent', content: text }
    appendOwn(message)
    const added = messages.value[messages.value.length - 1]
    reply.value = ''
    try {
      await sendAgentText(open.session_id, text)
    } catch (err) {
      removeOwn(added)
      reply.value = text
      const reason = err instanceof Error && err.message ? err.message : '网络错误'
      alertMessage('发送失败：' + reason)
    }
  }

  async function sendMedia(
    media: MediaToSend,
    target: ConversationRecord | null = current.value,
  ): Promise<void> {
    if (!target) return
    const message: ChatMessageRecord = {
      sender: 'agent',
      content: media.content ?? '',
      media_type: media.media_type,
      media_url: media.media_url,
      file_name: media.file_name,
    }
    let added: ChatMessageRecord | null = null
    if (current.value?.session_id === target.session_id) {
      appendOwn(message)
      added = messages.value[messages.value.length - 1]
    }
    try {
      await sendAgentMedia(target.session_id, {
        content: message.content,
        media_type: media.media_type,
        media_url: media.media_url,
        file_name: media.file_name,
        file_size: media.file_size ?? 0,
      })
    } catch {
      if (added) removeOwn(added)
      alertMessage(MEDIA_SEND_FAILED)
    }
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
    current.value = null
    messages.value = []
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

  async function refreshOpenMessages(sessionId: string): Promise<void> {
    let answer
    try {
      answer = await fetchHistory(sessionId)
    } catch {
      return
    }
    if (current.value?.session_id !== sessionId) return
    messages.value = Array.isArray(answer.messages) ? answer.messages : []
    scrollToEnd()
  }

  function handleFrame(frame: LiveFrame): void {
    if (!['new_session', 'new_message', 'session_taken', 'message_update'].includes(frame.type)) {
      return
    }
    const openId = current.value?.session_id ?? null
    const notice = noticeFor(frame, list.conversations.value, openId)
    if (notice) void notifyDesktop(notice.title, notice.body)
    void list.load()
    const touchesOpen =
      openId !== null &&
      frame.session_id === openId &&
      (frame.type === 'new_message' || frame.type === 'message_update')
    if (touchesOpen) void refreshOpenMessages(openId)
  }

  function start(): void {
    void list.load()
    live = createLiveConnection({ onFrame: handleFrame })
    live.start()
    poller = setInterval(() => void list.load(), POLL_INTERVAL_MS)
  }

  function stop(): void {
    if (poller !== undefined) clearInterval(poller)
    poller = undefined
    live?.stop()
    live = null
    recorder.discard()
  }

  function backToList(): void {
    pane.value = 'list'
  }

  function signOut(): void {
    stop()
    clearSession()
    loadPage('/agent/login')
  }

  return {
    ...list,
    current,
    messages,
    pane,
    reply,
    linkPanel,
    emojiOpen,
    closeDialog,
    recorder,
    start,
    stop,
    openConversation,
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
