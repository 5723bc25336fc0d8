import { http } from '../app/http'

/** One `name` / `value` pair of a distribution (sessions per channel, tickets per status, …). */
export interface NamedValue {
  name: string
  value: number
}

export interface BiSummary {
  total_sessions?: number
  total_messages?: number
  ai_rate?: number | null
  transfer_rate?: number | null
  avg_rating?: number | null
  rating_rate?: number
  rated_count?: number
  miss_count?: number
  ticket_count?: number
  flow_runs?: number
  agent_active?: number
}

export interface BiDay {
  date: string
  sessions: number
  messages: number
  /** Null on a day without sessions. */
  ai_rate: number | null
  transfer_rate: number
}

export interface BiForecast {
  dates: string[]
  values: number[]
  direction: string
  mae: number
}

export interface BiAgent {
  agent_id: number
  name: string
  sessions: number
  transferred: number
  rated: number
  avg_rating: number
}

/** The report record of GET /analytics/bi. */
export interface BiReportRecord {
  range: { start: string; end: string }
  summary: BiSummary
  daily: BiDay[]
  heatmap: { matrix: number[][]; weeks: string[]; hours: string[] }
  forecast?: BiForecast | null
  sources: NamedValue[]
  bot_dist: { name: string; sessions: number }[]
  transfer_dist: NamedValue[]
  sender_dist: NamedValue[]
  rating_dist: { star: number; count: number }[]
  ticket_status: NamedValue[]
  ticket_priority: NamedValue[]
  flow_status: NamedValue[]
  top_misses: { question: string; count: number }[]
  flow_ranking: NamedValue[]
  agent_perf: BiAgent[]
}

export interface BiRangeQuery {
  start?: string
  end?: string
}

export interface BiAnswer {
  answer: string
  source: string
}

/** Push settings: `enabled` is "1" (on) or "0" (off); `wecom_user` comma-separated member ids. */
export interface BiPushSettings {
  enabled: string
  wecom_user: string
}

export const ASK_TIMEOUT_MS = 35000
export const EXPORT_TIMEOUT_MS = 30000

export function getBiReport(range: BiRangeQuery): Promise<BiReportRecord> {
  return http.get<BiReportRecord>('/analytics/bi', { params: { ...range } })
}

export function askBi(question: string): Promise<BiAnswer> {
  return http.post<BiAnswer>('/analytics/bi/ask', { question }, { timeoutMs: ASK_TIMEOUT_MS })
}

export function exportBi(range: BiRangeQuery): Promise<Blob> {
  return http.get<Blob>('/analytics/export', {
    params: { ...range },
    binary: true,
    timeoutMs: EXPORT_TIMEOUT_MS,
  })
}

export function getPushSettings(): Promise<Partial<BiPushSettings> | null> {
  return http.get<Partial<BiPushSettings> | null>('/analytics/bi/report-settings')
}

export function savePushSettings(settings: BiPushSettings): Promise<unknown> {
  return http.put('/analytics/bi/report-settings', settings)
}

export function sendReportNow(): Promise<{ result?: string }> {
  return http.post<{ result?: string }>('/analytics/bi/report/send')
}
