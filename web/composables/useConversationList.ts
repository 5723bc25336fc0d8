import { computed, ref, type ComputedRef, type Ref } from 'vue'
import { listConversations, type ConversationRecord } from '../api/agent'
import { invokeNative, isDesktopShell } from '../app/native'
import type { ConversationTab } from './conversationLabels'
import type { LiveFrame } from './useLiveConnection'

const PREVIEW_LENGTH = 40

/** Title and body of a desktop notification. */
export interface Notice {
  title: string
  body: string
}

/**
 * The notification a live-connection frame raises, or null: a newly queued conversation, or
 * a message in a conversation other than the open one. The body names the customer as the
 * list knows them and shows the first 40 UTF-16 code units of the message.
 */
export function noticeFor(
  frame: LiveFrame,
  list: readonly ConversationRecord[],
  openSessionId: string | null,
): Notice | null {
  if (frame.type === 'new_session') {
    return { title: '新会话排队', body: '客户进入排队，请及时接入' }
  }
  if (frame.type !== 'new_message' || frame.session_id === openSessionId) return null
  const record = list.find((item) => item.session_id === frame.session_id)
  const name = record?.customer_name || '客户'
  const content = typeof frame.content === 'string' && frame.content ? frame.content : '（消息）'
  return { title: '新消息', body: name + '：' + content.slice(0, PREVIEW_LENGTH) }
}

export function waitingCountOf(list: readonly ConversationRecord[]): number {
  return list.filter((item) => item.status === 'waiting').length
}

export interface ConversationList {
  conversations: Ref<ConversationRecord[]>
  tab: Ref<ConversationTab>
  waitingCount: ComputedRef<number>
  shown: ComputedRef<ConversationRecord[]>
  load(): Promise<void>
  markRead(sessionId: string): void
}

/**
 * The agent's conversations. Every load replaces the list (the answer that arrives last wins;
 * a failed load keeps the old list) and, inside the desktop shell, sets the tray badge to the
 * number of queued conversations over the whole list.
 */
export function useConversationList(): ConversationList {
  const conversations = ref<ConversationRecord[]>([])
  const tab = ref<ConversationTab>('waiting')
  const waitingCount = computed(() => waitingCountOf(conversations.value))
  const shown = computed(() => conversations.value.filter((item) => item.status === tab.value))

  async function load(): Promise<void> {
    let answer: ConversationRecord[]
    try {
      answer = await listConversations()
    } catch {
      return
    }
    conversations.value = Array.isArray(answer) ? answer : []
    if (isDesktopShell) {
      invokeNative('set_tray_badge', { count: waitingCount.value }).catch(() => undefined)
    }
  }

  function markRead(sessionId: string): void {
    const record = conversations.value.find((item) => item.session_id === sessionId)
    if (record) record.unread = 0
  }

  return { conversations, tab, waitingCount, shown, load, markRead }
}
