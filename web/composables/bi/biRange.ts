/** Dates of the BI report's ranges, as the service reads them (YYYY-MM-DD). */
import { cutCodePoints } from '../../app/format'

const DAY_MS = 86_400_000

function pad(n: number): string {
  return String(n).padStart(2, '0')
}

/** The local calendar date of a moment. */
export function localDate(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`
}

/**
 * A quick range: the `days` local calendar days that end today, today included — the span the
 * service and the question box mean by "近30天".
 */
export function quickRange(days: number, now: Date): { start: string; end: string } {
  const first = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1))
  return { start: localDate(first), end: localDate(now) }
}

/** The custom range's preset: today and 30 days earlier on the UTC calendar. */
export function customPreset(now: Date): { start: string; end: string } {
  return {
    start: new Date(now.getTime() - 30 * DAY_MS).toISOString().slice(0, 10),
    end: now.toISOString().slice(0, 10),
  }
}

/** "MM-DD" of a "YYYY-MM-DD" date. */
export function monthDay(date: string): string {
  return date.slice(5)
}

/** The text cut to `max` characters followed by "…" when longer. */
export function cutLabel(text: string, max: number): string {
  const cut = cutCodePoints(text, max)
  return cut.length < text.length ? cut + '…' : text
}

/** An agent's share of all sessions in percent with one decimal; "0.0" without sessions. */
export function agentShare(sessions: number, total: number | undefined): string {
  if (!total) return '0.0'
  return ((sessions / total) * 100).toFixed(1)
}

/** Gold and grey stars of a rating, rounded half up: 4.5 gives five gold stars. */
export function ratingStars(avg: number): { gold: string; grey: string } {
  const n = Math.min(5, Math.max(0, Math.floor((avg || 0) + 0.5)))
  return { gold: '★'.repeat(n), grey: '★'.repeat(5 - n) }
}
