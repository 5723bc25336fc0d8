import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

/** Key figures of GET /analytics/overview (tenant) and /analytics/platform (operator). */
export interface OverviewSummary {
  total_sessions?: number
  /** Percentage of ended sessions resolved by AI; absent or null reads as 100. */
  ai_rate?: number | null
  avg_rating?: number
  online_sessions?: number
  transfer_rate?: number
  rated_count?: number
  miss_count?: number
  kb_count?: number
  companies?: number
  active_companies?: number
  total_messages?: number
}

export interface HourlyPoint {
  hour: string
  sessions: number
}

export interface DailyPoint {
  date: string
  sessions: number
  /** Percentage. */
  ai_rate: number
}

export interface RatingBucket {
  star: number
  count?: number
}

export interface SourceShare {
  name: string
  value: number
}

export interface CompanyRank {
  company_id: number | string
  name: string
  plan: string
  sessions: number
  ai_rate: number
  avg_rating: number
}

/** Both overview answers share this record; the tenant one has `sources`, the platform one `company_ranking`. */
export interface OverviewAnswer {
  summary?: OverviewSummary | null
  hourly?: HourlyPoint[] | null
  daily?: DailyPoint[] | null
  rating_dist?: RatingBucket[] | null
  sources?: SourceShare[] | null
  company_ranking?: CompanyRank[] | null
}

export type SuggestionStatus = 'pending' | 'applied' | 'ignored'

/**
 * A knowledge-optimisation suggestion, as GET /analytics/suggestions lists it.
 *
 * The list answer has ONE shape, read by the dashboard and by the suggestions page alike:
 * `{ "items": [Suggestion…], "total": N }`. Both read it through `listSuggestions`, which uses
 * `itemsOf`, so a bare array is accepted as well and a missing body counts as empty.
 */
export interface Suggestion {
  id: number | string
  /** The customer question that stayed unresolved. */
  question: string
  /** How often it came up in the analysed period. */
  frequency: number
  /** The optimisation advice shown to the administrator. */
  suggestion: string
  status: SuggestionStatus
  created_at?: string
  /** Start of the analysed period, ISO date (the suggestions page shows month and day). */
  period_start?: string
  /** Candidate standard answer written to the knowledge base on apply; empty when none. */
  candidate_answer?: string | null
}

/** Answer of POST /analytics/suggestions/{id}/apply; `msg` is optional text for the user. */
export interface ApplyAnswer {
  msg?: string
}

export function fetchOverview(days: number): Promise<OverviewAnswer> {
  return http.get<OverviewAnswer>('/analytics/overview', { params: { days } })
}

export function fetchPlatformOverview(days: number): Promise<OverviewAnswer> {
  return http.get<OverviewAnswer>('/analytics/platform', { params: { days } })
}

/** Suggestions in one state, or all of them when `status` is left out. */
export async function listSuggestions(status?: SuggestionStatus): Promise<Suggestion[]> {
  const answer = await http.get<ListAnswer<Suggestion> | null>('/analytics/suggestions', {
    params: { status },
  })
  return itemsOf(answer)
}

export function applySuggestion(id: Suggestion['id']): Promise<ApplyAnswer> {
  return http.post<ApplyAnswer>(`/analytics/suggestions/${encodeURIComponent(String(id))}/apply`)
}

export function ignoreSuggestion(id: Suggestion['id']): Promise<unknown> {
  return http.post(`/analytics/suggestions/${encodeURIComponent(String(id))}/ignore`)
}

/** Runs the analysis now; answers the number of new suggestions in `created`. */
export function generateSuggestions(): Promise<{ created: number }> {
  return http.post<{ created: number }>('/analytics/suggestions/generate')
}
