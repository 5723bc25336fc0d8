import { onBeforeUnmount, onMounted, ref, shallowRef, watch } from 'vue'
import type { Ref, ShallowRef } from 'vue'
import {
  applySuggestion,
  fetchOverview,
  fetchPlatformOverview,
  ignoreSuggestion,
  listSuggestions,
} from '../../api/analytics'
import type {
  CompanyRank,
  DailyPoint,
  HourlyPoint,
  OverviewAnswer,
  OverviewSummary,
  RatingBucket,
  SourceShare,
  Suggestion,
} from '../../api/analytics'
import { alertMessage } from '../../app/dialogs'

/** The tenant's own figures (`admin`) or the figures over all tenants (`superadmin`). */
export type DashboardView = 'tenant' | 'platform'

export const RANGE_OPTIONS = [
  { days: 7, label: '近 7 天' },
  { days: 30, label: '近 30 天' },
  { days: 90, label: '近 90 天' },
] as const

export const REFRESH_INTERVAL_MS = 60_000

/** How many pending suggestions the dashboard shows; the suggestions page lists them all. */
export const SUGGESTIONS_SHOWN = 5

/** A day of the range with its place in the list, which positions its AI-rate marker. */
export interface PlacedDay extends DailyPoint {
  position: number
}

export interface OverviewRecord {
  summary: OverviewSummary
  hourly: HourlyPoint[]
  daily: PlacedDay[]
  rating_dist: RatingBucket[]
  sources: SourceShare[]
  company_ranking: CompanyRank[]
}

export function emptyOverview(): OverviewRecord {
  return { summary: {}, hourly: [], daily: [], rating_dist: [], sources: [], company_ranking: [] }
}

function listOr<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : []
}

/**
 * The default record with the answer laid over it: a field the answer lacks keeps its
 * default. A list or summary that arrives as null is treated as missing too, so the charts
 * never meet anything but a list.
 */
export function overviewFrom(answer: OverviewAnswer | null | undefined): OverviewRecord {
  const merged = { ...emptyOverview(), ...(answer ?? {}) }
  return {
    summary: merged.summary ?? {},
    hourly: listOr(merged.hourly),
    daily: listOr(merged.daily).map((day, position) => ({ ...day, position })),
    rating_dist: listOr(merged.rating_dist),
    sources: listOr(merged.sources),
    company_ranking: listOr(merged.company_ranking),
  }
}

export function viewOfRole(role: string | null): DashboardView {
  return role === 'superadmin' ? 'platform' : 'tenant'
}

export interface Dashboard {
  days: Ref<number>
  overview: ShallowRef<OverviewRecord>
  suggestions: Ref<Suggestion[]>
  /** Ids of suggestions whose apply or ignore request is running. */
  treating: Ref<Set<Suggestion['id']>>
  load(): Promise<void>
  apply(suggestion: Suggestion): Promise<void>
  ignore(suggestion: Suggestion): Promise<void>
}

/**
 * State of the dashboard page: loads when shown, on a range change and every 60 s until the
 * page is left. Loads overlap freely (the timer does not wait), so each one takes a ticket
 * and only the most recently started load may write its answer: a slow answer for the old
 * range can never replace the figures of the range now selected.
 */
export function useDashboard(view: DashboardView): Dashboard {
  const days = ref<number>(RANGE_OPTIONS[0].days)
  const overview = shallowRef(emptyOverview())
  const suggestions = ref<Suggestion[]>([])
  const treating = ref(new Set<Suggestion['id']>())
  let newestTicket = 0
  let timer: ReturnType<typeof setInterval> | undefined

  async function load(): Promise<void> {
    const ticket = ++newestTicket
    const range = days.value
    try {
      const [answer, pending] = await Promise.all([
        view === 'platform' ? fetchPlatformOverview(range) : fetchOverview(range),
        view === 'platform' ? Promise.resolve([]) : listSuggestions('pending'),
      ])
      if (ticket !== newestTicket) return
      overview.value = overviewFrom(answer)
      suggestions.value = pending.slice(0, SUGGESTIONS_SHOWN)
    } catch {
      // A failed background load keeps what is shown; the next tick tries again.
    }
  }

  async function treat(
    suggestion: Suggestion,
    send: (id: Suggestion['id']) => Promise<unknown>,
  ): Promise<boolean> {
    if (treating.value.has(suggestion.id)) return false
    treating.value.add(suggestion.id)
    try {
      await send(suggestion.id)
      return true
    } catch {
      return false // the dashboard reports no failure; the suggestion simply stays
    } finally {
      treating.value.delete(suggestion.id)
    }
  }

  async function apply(suggestion: Suggestion): Promise<void> {
    if (!(await treat(suggestion, applySuggestion))) return
    void load()
    alertMessage('已应用：自动写入知识库')
  }

  async function ignore(suggestion: Suggestion): Promise<void> {
    if (await treat(suggestion, ignoreSuggestion)) void load()
  }

  watch(days, () => void load())

  onMounted(() => {
    void load()
    timer = setInterval(() => void load(), REFRESH_INTERVAL_MS)
  })

  onBeforeUnmount(() => {
    clearInterval(timer)
    timer = undefined
  })

  return { days, overview, suggestions, treating, load, apply, ignore }
}
