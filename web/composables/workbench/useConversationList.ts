import { computed, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { listChanges, type ConversationRecord, type ListChangesAnswer } from '../../api/agent'
import { cutCodePoints } from '../../app/format'
import { invokeNative, isDesktopShell } from '../../app/native'
import type { ConversationTab } from './conversationLabels'
import type { LiveFrame } from './useLiveConnection'
import {
  applyChanges,
  applyEvent,
  emptyListState,
  orderedList,
  type Applied,
  type ChangeFrame,
} from './conversationStore'

const PREVIEW_LENGTH = 40

/** Title and body of a desktop notification. */
export interface Notice {
  title: string
  body: string
}

/**
 * The notification a live-connection frame raises, or null: a newly queued conversation, or
 * a message in a conversation other than the open one. The body names the customer as the
 * list knows them and shows the first 40 characters (code points) of the message, so an emoji
 * at the cut is kept whole or left out, never halved into a lone surrogate.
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
  return { title: '新消息', body: name + '：' + cutCodePoints(content, PREVIEW_LENGTH) }
}

export function waitingCountOf(list: readonly ConversationRecord[]): number {
  return list.filter((item) => item.status === 'waiting').length
}

export interface ConversationList {
  conversations: Ref<ConversationRecord[]>
  tab: Ref<ConversationTab>
  waitingCount: ComputedRef<number>
  shown: ComputedRef<ConversationRecord[]>
  /** Seconds a queued conversation has waited, counted on from its record by each poll. */
  waitSeconds(record: ConversationRecord): number
  /** Asks for what changed since the service's last cursor (everything the first time);
   *  answers the ids of the conversations that changed. */
  load(): Promise<string[]>
  /** Applies a live event's record; answers what it did. */
  applyFrame(frame: ChangeFrame): Applied
  markRead(sessionId: string): void
}

/**
 * The agent's conversations. The first load brings the whole list and a cursor; every later
 * load (the 5-second poll, a reconnect, a wake from sleep) brings only the records changed
 * since, and live events apply the record they carry. A failed load keeps what is shown.
 * Inside the desktop shell the tray badge follows the number of queued conversations over the
 * whole list.
 */
export function useConversationList(): ConversationList {
  const state = emptyListState()
  const conversations = shallowRef<ConversationRecord[]>([])
  const tab = ref<ConversationTab>('waiting')
  const waitingCount = computed(() => waitingCountOf(conversations.value))
  const shown = computed(() => conversations.value.filter((item) => item.status === tab.value))
  const receivedAt = new Map<string, number>()
  // Moved by each poll, so queued times count on in steps like the list loads.
  const pollTime = ref(Date.now())
  let badge = -1

  function publish(): void {
    conversations.value = orderedList(state)
    if (isDesktopShell && waitingCount.value !== badge) {
      badge = waitingCount.value
      invokeNative('set_tray_badge', { count: badge }).catch(() => undefined)
    }
  }

  function received(records: readonly ConversationRecord[]): void {
    const now = Date.now()
    for (const record of records) receivedAt.set(record.session_id, now)
  }

  async function load(): Promise<string[]> {
    let answer: ListChangesAnswer
    try {
      answer = await listChanges(state.cursor)
    } catch {
      return []
    }
    if (!answer || !Array.isArray(answer.items)) return []
    if (answer.full) receivedAt.clear()
    received(answer.items)
    applyChanges(state, answer)
    pollTime.value = Date.now()
    publish()
    return answer.items.map((item) => item.session_id)
  }

  function applyFrame(frame: ChangeFrame): Applied {
    const applied = applyEvent(state, frame)
    if (applied === 'ignored') return applied
    if (frame.conversation) received([frame.conversation])
    publish()
    return applied
  }

  function waitSeconds(record: ConversationRecord): number {
    const since = receivedAt.get(record.session_id) ?? pollTime.value
    return record.wait_seconds + Math.max(0, Math.floor((pollTime.value - since) / 1000))
  }

  function markRead(sessionId: string): void {
    const record = state.byId.get(sessionId)
    if (!record || !record.unread) return
    state.byId.set(sessionId, { ...record, unread: 0 })
    publish()
  }

  return { conversations, tab, waitingCount, shown, waitSeconds, load, applyFrame, markRead }
}
