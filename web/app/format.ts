/** How much of an ISO-8601 date-time to show. */
export type TimePrecision = 'minute' | 'second' | 'date'

const LENGTHS: Record<TimePrecision, number> = { minute: 16, second: 19, date: 10 }

/**
 * Shows a backend date-time: "2026-03-01T09:05:30" → "2026-03-01 09:05" (minute),
 * "2026-03-01 09:05:30" (second) or "2026-03-01" (date). Empty input gives ''.
 */
export function formatDateTime(
  value: string | null | undefined,
  precision: TimePrecision = 'minute',
): string {
  if (!value) return ''
  return value.replace('T', ' ').slice(0, LENGTHS[precision])
}

/** Money travels as whole fen: 9900 → "¥99", 12345 → "¥123.45". */
export function formatYuan(fen: number | null | undefined): string {
  return '¥' + (fen ?? 0) / 100
}
