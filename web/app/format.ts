/** How much of an ISO-8601 date-time to show. */
export type TimePrecision = 'minute' | 'second' | 'date' | 'monthMinute' | 'monthSecond'

const RANGES: Record<TimePrecision, [number, number]> = {
  minute: [0, 16],
  second: [0, 19],
  date: [0, 10],
  monthMinute: [5, 16],
  monthSecond: [5, 19],
}

/**
 * Shows a backend date-time: "2026-03-01T09:05:30" → "2026-03-01 09:05" (minute),
 * "2026-03-01 09:05:30" (second), "2026-03-01" (date), "03-01 09:05" (monthMinute) or
 * "03-01 09:05:30" (monthSecond).
 * Empty input gives ''.
 */
export function formatDateTime(
  value: string | null | undefined,
  precision: TimePrecision = 'minute',
): string {
  if (!value) return ''
  return value.replace('T', ' ').slice(...RANGES[precision])
}

/** Money travels as whole fen: 9900 → "¥99", 12345 → "¥123.45". */
export function formatYuan(fen: number | null | undefined): string {
  return '¥' + (fen ?? 0) / 100
}

/**
 * The first `max` characters of a text, counted in code points, so that an emoji or another
 * character outside the Basic Multilingual Plane is never split into a lone surrogate.
 */
export function cutCodePoints(text: string, max: number): string {
  let end = 0
  let count = 0
  for (const char of text) {
    if (count === max) break
    end += char.length
    count++
  }
  return text.slice(0, end)
}
