import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export const EXPORT_TIMEOUT_MS = 30000

export interface CallSegment {
  role: string
  text: string
  kind?: string
  audio_url?: string
}

export interface VoiceCall {
  id: number
  phone?: string | null
  channel: string
  agent_id?: number | null
  duration_sec?: number | null
  tags?: string[] | null
  quality_score?: number | null
  status: string
  state?: string | null
  started_at?: string | null
  segments?: CallSegment[] | null
  summary?: string | null
  quality_note?: string | null
}

export interface VoiceStats {
  total: number
  inbound: number
  outbound: number
  bridge_agent: number
  avg_duration_sec: number
}

export interface CallFilter {
  status: string
  date_from: string
  date_to: string
  q: string
}

export interface UserRecord {
  id: number
  role: string
  nickname?: string | null
  username?: string | null
}

/** Only the filter values that are not empty go into the query. */
export function queryOf<T extends object>(values: T): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [name, value] of Object.entries(values)) {
    if (typeof value === 'string' && value !== '') out[name] = value
  }
  return out
}

export async function listCalls(filter: CallFilter): Promise<VoiceCall[]> {
  return itemsOf(await http.get<ListAnswer<VoiceCall>>('/voice/calls', { params: queryOf(filter) }))
}

export function callStats(dateFrom: string, dateTo: string): Promise<VoiceStats> {
  return http.get<VoiceStats>('/analytics/voice', {
    params: queryOf({ date_from: dateFrom, date_to: dateTo }),
  })
}

export function exportCalls(dateFrom: string, dateTo: string): Promise<Blob> {
  return http.get<Blob>('/analytics/voice/export', {
    params: queryOf({ date_from: dateFrom, date_to: dateTo }),
    binary: true,
    timeoutMs: EXPORT_TIMEOUT_MS,
  })
}

export async function listAgents(): Promise<UserRecord[]> {
  const users = itemsOf(await http.get<ListAnswer<UserRecord>>('/users'))
  return users.filter((u) => u.role === 'agent')
}

export async function gatewayName(): Promise<string> {
  const answer = await http.get<{ provider?: string }>('/voice/gateway')
  return answer?.provider || 'mock'
}

export function createCall(form: {
  phone: string
  channel: string
  agent_id: number | null
}): Promise<unknown> {
  return http.post('/voice/calls', form)
}

export function getCall(id: number): Promise<VoiceCall> {
  return http.get<VoiceCall>(`/voice/calls/${id}`)
}

export function appendTranscript(id: number, role: string, text: string): Promise<unknown> {
  return http.post(`/voice/calls/${id}/transcribe`, { role, text })
}

export function acceptCall(id: number): Promise<unknown> {
  return http.post(`/voice/calls/${id}/accept`, { agent_phone: '' })
}

export function finishCall(id: number): Promise<unknown> {
  return http.post(`/voice/calls/${id}/finish`)
}

export function reanalyzeCall(id: number): Promise<unknown> {
  return http.post(`/voice/calls/${id}/reanalyze`)
}

export function mockCall(phone: string, text: string): Promise<{ call: VoiceCall; tip?: string }> {
  return http.post('/voice/mock/call', { phone, text })
}

export function mockSpeak(callId: number, text: string): Promise<{ call: VoiceCall }> {
  return http.post('/voice/mock/speak', { call_id: callId, text })
}
