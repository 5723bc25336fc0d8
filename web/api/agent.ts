import { http } from '../app/http'

/** A conversation as GET /agent/sessions lists it (also `session` of the history answer). */
export interface ConversationRecord {
  session_id: string
  customer_name: string
  customer_phone: string
  source: string
  status: string
  unread: number
  last_message: string
  wait_seconds: number
  transferred: boolean
  created_at: string
  /** The tenant's sequence number of the record's latest change. */
  seq?: number
  agent_id?: number | null
  transferred_at?: string | null
  last_message_at?: string | null
  closed_at?: string | null
}

/** One message of a conversation's history. */
export interface ChatMessageRecord {
  /** The service's id; absent while an own message is not stored yet. */
  id?: number
  /** The id the sending page gave the message, so a retry is stored once. */
  client_msg_id?: string
  sender: string
  content: string
  media_type?: string
  media_url?: string
  file_name?: string
  created_at?: string
}

export interface HistoryAnswer {
  session: ConversationRecord
  messages: ChatMessageRecord[]
  /** With paging: whether older messages remain before the page. */
  has_more?: boolean
}

/** Who is looking: an agent sees the queue and their own conversations, an administrator all. */
export interface ListViewer {
  user_id: number
  sees_all: boolean
}

/** Answer of GET /agent/sessions?since=… */
export interface ListChangesAnswer {
  cursor: number
  full: boolean
  items: ConversationRecord[]
  removed: string[]
  viewer: ListViewer
}

export interface HistoryPage {
  limit?: number
  before?: number
  after?: number
}

/** A media message as the agent sends it. */
export interface MediaMessage {
  content: string
  media_type: string
  media_url: string
  file_name: string
  file_size: number
}

export function listConversations(): Promise<ConversationRecord[]> {
  return http.get<ConversationRecord[]>('/agent/sessions')
}

/** The records changed after `since` (0: the whole list). */
export function listChanges(since: number): Promise<ListChangesAnswer> {
  return http.get<ListChangesAnswer>('/agent/sessions', { params: { since } })
}

export function fetchHistory(sessionId: string, page: HistoryPage = {}): Promise<HistoryAnswer> {
  const params: Record<string, number> = {}
  for (const key of ['limit', 'before', 'after'] as const) {
    const value = page[key]
    if (value !== undefined) params[key] = value
  }
  return http.get<HistoryAnswer>(
    '/agent/sessions/' + encodeURIComponent(sessionId) + '/history',
    Object.keys(params).length ? { params } : undefined,
  )
}

export function markConversationRead(sessionId: string): Promise<unknown> {
  return http.post('/agent/read', { session_id: sessionId })
}

export function acceptConversation(sessionId: string): Promise<unknown> {
  return http.post('/agent/accept', { session_id: sessionId })
}

/** Answer of POST /agent/message: the stored message. */
export interface SentAnswer {
  message?: ChatMessageRecord
}

export function sendAgentText(
  sessionId: string,
  content: string,
  clientMsgId: string,
): Promise<SentAnswer> {
  return http.post<SentAnswer>('/agent/message', {
    session_id: sessionId,
    content,
    media_type: '',
    client_msg_id: clientMsgId,
  })
}

export function sendAgentMedia(
  sessionId: string,
  media: MediaMessage,
  clientMsgId: string,
): Promise<SentAnswer> {
  return http.post<SentAnswer>('/agent/message', {
    session_id: sessionId,
    ...media,
    client_msg_id: clientMsgId,
  })
}

export function closeConversation(sessionId: string, summary: string): Promise<unknown> {
  return http.post('/agent/close', { session_id: sessionId, summary })
}
