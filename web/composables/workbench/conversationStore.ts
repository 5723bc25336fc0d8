import type {
  ChatMessageRecord,
  ConversationRecord,
  ListChangesAnswer,
  ListViewer,
} from '../../api/agent'

/**
 * The workbench's conversations, kept up to date by what each change carries instead of
 * reloading the list. Every record carries `seq`, the tenant's sequence number of its latest
 * change; a record or event whose number is not newer than the one held is a duplicate or
 * arrived out of order and changes nothing. Plain functions over plain data, so the rules
 * read (and are tested) as a table.
 */
export interface ListState {
  byId: Map<string, ConversationRecord>
  /** The service's cursor of the last poll; the next poll asks for what changed after it. */
  cursor: number
  viewer: ListViewer | null
}

export type Applied = 'added' | 'updated' | 'removed' | 'ignored'

/** A frame of the agent socket that carries a changed record. */
export interface ChangeFrame {
  type: string
  seq?: number
  session_id?: string
  conversation?: ConversationRecord | null
  message?: ChatMessageRecord | null
  [field: string]: unknown
}

export function emptyListState(): ListState {
  return { byId: new Map(), cursor: 0, viewer: null }
}

/** An agent sees the queue and what they hold; an administrator sees every conversation. */
export function isVisible(record: ConversationRecord, viewer: ListViewer | null): boolean {
  if (record.status === 'ai') return false
  if (record.status === 'waiting' || !viewer || viewer.sees_all) return true
  return record.agent_id === viewer.user_id
}

function seqOf(record: ConversationRecord | undefined): number {
  return typeof record?.seq === 'number' ? record.seq : 0
}

/** Puts one changed record into the state, by the rules above. */
export function applyRecord(state: ListState, record: ConversationRecord): Applied {
  const held = state.byId.get(record.session_id)
  if (held && seqOf(held) >= seqOf(record) && seqOf(record) > 0) return 'ignored'
  if (!isVisible(record, state.viewer)) {
    if (!held) return 'ignored'
    state.byId.delete(record.session_id)
    return 'removed'
  }
  state.byId.set(record.session_id, { ...record })
  return held ? 'updated' : 'added'
}

/** Applies a live event; frames without a record (older services) change nothing here. */
export function applyEvent(state: ListState, frame: ChangeFrame): Applied {
  const record = frame.conversation
  if (!record || typeof record !== 'object' || typeof record.session_id !== 'string') {
    return 'ignored'
  }
  const seq = typeof frame.seq === 'number' ? frame.seq : seqOf(record)
  return applyRecord(state, { ...record, seq })
}

/** Applies a poll answer: a full list replaces everything, a delta merges. */
export function applyChanges(state: ListState, answer: ListChangesAnswer): void {
  state.viewer = answer.viewer ?? state.viewer
  if (answer.full) {
    state.byId = new Map()
    for (const record of answer.items ?? []) state.byId.set(record.session_id, { ...record })
  } else {
    for (const record of answer.items ?? []) applyRecord(state, record)
    for (const id of answer.removed ?? []) state.byId.delete(id)
  }
  if (typeof answer.cursor === 'number') state.cursor = Math.max(state.cursor, answer.cursor)
}

function byText(a: string | null | undefined, b: string | null | undefined): number {
  const x = a ?? ''
  const y = b ?? ''
  return x < y ? -1 : x > y ? 1 : 0
}

/**
 * The list in the service's order: the queue longest-waiting first, conversations in progress
 * newest message first, ended ones newest first.
 */
export function orderedList(state: ListState): ConversationRecord[] {
  const waiting: ConversationRecord[] = []
  const active: ConversationRecord[] = []
  const closed: ConversationRecord[] = []
  const other: ConversationRecord[] = []
  for (const record of state.byId.values()) {
    if (record.status === 'waiting') waiting.push(record)
    else if (record.status === 'active') active.push(record)
    else if (record.status === 'closed') closed.push(record)
    else other.push(record)
  }
  waiting.sort((a, b) => byText(a.transferred_at, b.transferred_at))
  active.sort((a, b) => byText(b.last_message_at, a.last_message_at))
  closed.sort((a, b) => byText(b.closed_at, a.closed_at))
  return [...waiting, ...active, ...closed, ...other]
}

/**
 * Adds messages to a conversation's shown messages: one whose id is already shown is a
 * duplicate; one whose client_msg_id matches an own message still being sent replaces it
 * (it is now stored). Answers the new array, or the same one when nothing changed.
 */
export function mergeMessages(
  shown: readonly ChatMessageRecord[],
  incoming: readonly ChatMessageRecord[],
): ChatMessageRecord[] {
  let out: ChatMessageRecord[] | null = null
  const ids = new Set<number>()
  for (const message of shown) if (typeof message.id === 'number') ids.add(message.id)
  for (const message of incoming) {
    if (typeof message.id === 'number' && ids.has(message.id)) continue
    const list: ChatMessageRecord[] = out ?? [...shown]
    out = list
    const own = message.client_msg_id
      ? list.findIndex((item) => item.client_msg_id === message.client_msg_id)
      : -1
    if (own >= 0) list[own] = stored(list[own], message)
    else insertInOrder(list, message)
    if (typeof message.id === 'number') ids.add(message.id)
  }
  return out ?? (shown as ChatMessageRecord[])
}

// Stored messages keep the service's order by id; own messages not stored yet stay last.
function insertInOrder(list: ChatMessageRecord[], message: ChatMessageRecord): void {
  let at = list.length
  if (typeof message.id === 'number') {
    const id = message.id
    while (at > 0) {
      const before = list[at - 1].id
      if (typeof before === 'number' && before < id) break
      at -= 1
    }
  }
  list.splice(at, 0, message)
}

// An own message the service stored: its record, no longer sending.
function stored(own: ChatMessageRecord, message: ChatMessageRecord): ChatMessageRecord {
  const merged: ChatMessageRecord & { state?: unknown; error?: unknown } = { ...own, ...message }
  delete merged.state
  delete merged.error
  return merged
}
