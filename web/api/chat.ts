import { http } from '../app/http'

/** Answer of POST /chat/upload. */
export interface UploadAnswer {
  url: string
  media_type: string
  file_name: string
  size?: number
}

/** Body of POST /chat/session. */
export interface ChatSessionRequest {
  source: string
  customer_phone: string
  lang: string
  client_id: string
  session_id: string
}

export interface ChatSessionAnswer {
  session_id: string
  status: string
  /** Name of the agent holding a continued conversation; empty otherwise. */
  agent?: string
  quick_questions: string[]
  reused: boolean
  welcome: string
  /** Number of the newest frame the conversation's visitor was sent; missed ones come after it. */
  seq?: number
}

/** Answer of GET /chat/events: frames after a number, oldest first. */
export interface MissedEvents {
  events: Record<string, unknown>[]
  more: boolean
}

export function uploadChatFile(file: Blob, fileName?: string): Promise<UploadAnswer> {
  const form = new FormData()
  if (fileName === undefined) form.append('file', file)
  else form.append('file', file, fileName)
  return http.post<UploadAnswer>('/chat/upload', form)
}

export function startChatSession(request: ChatSessionRequest): Promise<ChatSessionAnswer> {
  return http.post<ChatSessionAnswer>('/chat/session', request)
}

export function fetchMissedEvents(sessionId: string, after: number): Promise<MissedEvents> {
  return http.get<MissedEvents>('/chat/events', { params: { session_id: sessionId, after } })
}

export function recogniseSpeech(wav: Blob): Promise<{ text?: string }> {
  const form = new FormData()
  form.append('file', wav, 'speech.wav')
  return http.post<{ text?: string }>('/voice/asr', form)
}

export function requestSmsCode(sessionId: string, mobile: string): Promise<unknown> {
  return http.post('/sms/verify-code', { session_id: sessionId, mobile })
}

export function checkSmsCode(sessionId: string, mobile: string, code: string): Promise<unknown> {
  return http.post('/sms/verify-code/check', { session_id: sessionId, mobile, code })
}

/**
 * Read-aloud audio. Called on the page's own origin rather than through the HTTP client:
 * a failure here is silent and must never sign anybody out.
 */
export async function fetchSpeech(text: string): Promise<Blob | null> {
  const answer = await fetch('/api/voice/tts', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ text }),
  })
  return answer.ok ? answer.blob() : null
}
