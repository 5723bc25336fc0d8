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
}

/** One message of a conversation's history. */
export interface ChatMessageRecord {
  sender: string
  content: string
  media_type?: string
  media_url?: string
  file_name?: string
}

export interface HistoryAnswer {
  session: ConversationRecord
  messages: ChatMessageRecord[]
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

export function fetchHistory(sessionId: string): Promise<HistoryAnswer> {
  return http.get<HistoryAnswer>('/agent/sessions/' + encodeURIComponent(sessionId) + '/history')
}

export function acceptConversation(sessionId: string): Promise<unknown> {
  return http.post('/agent/accept', { session_id: sessionId })
}

export function sendAgentText(sessionId: string, content: string): Promise<unknown> {
  return http.post('/agent/message', { session_id: sessionId, content, media_type: '' })
}

export function sendAgentMedia(sessionId: string, media: MediaMessage): Promise<unknown> {
  return http.post('/agent/message', { session_id: sessionId, ...media })
}

export function closeConversation(sessionId: string, summary: string): Promise<unknown> {
  return http.post('/agent/close', { session_id: sessionId, summary })
}
