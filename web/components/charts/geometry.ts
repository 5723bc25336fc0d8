/**
 * Geometry of the dashboard's hand-drawn charts, kept free of Vue so it can be checked
 * against the drawing rules number by number.
 */

/** The line chart's coordinate box; the SVG stretches it to the card without keeping the ratio. */
export const LINE_BOX = { width: 720, height: 220, margin: 16 } as const

/** Height in pixels of the daily bar area. */
export const BAR_AREA_HEIGHT = 180

/** Every bar keeps this height so that an empty day still shows a stub. */
export const MIN_BAR_HEIGHT = 6

/** Largest value of a list, at least 1, so that dividing by it is always safe. */
export function scaleMax(values: readonly (number | null | undefined)[]): number {
  return Math.max(1, ...values.map((v) => v ?? 0))
}

export interface ChartPoint {
  x: number
  y: number
}

/**
 * Points of the 24-hour line: item i at x = 16 + i / 23 × 688 and
 * y = 204 − sessions / M × 188, M the largest count (at least 1).
 */
export function linePoints(sessions: readonly (number | null | undefined)[]): ChartPoint[] {
  const { width, height, margin } = LINE_BOX
  const max = scaleMax(sessions)
  return sessions.map((value, i) => ({
    x: margin + (i / 23) * (width - 2 * margin),
    y: height - margin - ((value ?? 0) / max) * (height - 2 * margin),
  }))
}

/** The `points` attribute of an SVG polyline. */
export function polylineOf(points: readonly ChartPoint[]): string {
  return points.map((p) => `${round2(p.x)},${round2(p.y)}`).join(' ')
}

/** Hour labels under the line: every fourth item shows its text, the others stay blank. */
export function hourLabel(index: number, text: string): string {
  return index % 4 === 0 ? text : ''
}

/** Width in percent of a horizontal bar: round(v / M × 100). */
export function barPercent(value: number | null | undefined, max: number): number {
  return Math.round(((value ?? 0) / Math.max(1, max)) * 100)
}

/** Height in pixels of a daily bar: max(6, round(sessions / M × 180)). */
export function dailyBarHeight(sessions: number | null | undefined, max: number): number {
  return Math.max(
    MIN_BAR_HEIGHT,
    Math.round(((sessions ?? 0) / Math.max(1, max)) * BAR_AREA_HEIGHT),
  )
}

export interface MarkerPosition {
  /** Percent of the overlay's width from the left. */
  left: number
  /** Percent of the overlay's height from the top. */
  top: number
}

/**
 * Where a day's AI-rate marker sits over the bar area: position / max(n − 1, 1) × 100 percent
 * across, and the rate mapped onto the area's own height (0 % at the bottom, 100 % at the
 * top), so typical rates of 60 to 100 % stay told apart instead of all being pinned to the top.
 */
export function markerPosition(
  position: number,
  dayCount: number,
  aiRate: number | null | undefined,
): MarkerPosition {
  const left = (position / Math.max(dayCount - 1, 1)) * 100
  const rate = Math.min(100, Math.max(0, aiRate ?? 0))
  return { left, top: 100 - rate }
}

/** Room a date label such as "12-16" needs, gap included. */
export const DATE_LABEL_WIDTH = 44

/** How many date labels fit across a chart of `width` pixels (at least one). */
export function labelsThatFit(width: number): number {
  return Math.max(1, Math.floor(width / DATE_LABEL_WIDTH))
}

/**
 * Every how many days a date label (and a marker's number) is written so that at most
 * `maxLabels` are: a column per day leaves 30 or 90 labels no room. The days in between keep
 * their bar, their marker dot and their hover text.
 */
export function labelStep(dayCount: number, maxLabels: number): number {
  return dayCount <= maxLabels ? 1 : Math.ceil(dayCount / maxLabels)
}

function round2(value: number): number {
  return Math.round(value * 100) / 100
}
