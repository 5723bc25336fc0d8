/**
 * The arithmetic of a virtualised list: which items are on screen, and where to scroll so the
 * item the reader looks at stays put when items arrive above it or change height. Heights of
 * items not measured yet count as the estimate.
 */
export type ItemKey = string | number

/** What a virtual list offers its page (through a template ref). */
export interface VirtualListHandle {
  scrollToEnd(): void
  scrollToKey(key: ItemKey): void
}

/** offsets[i] = top of item i; offsets[n] = the total height. */
export function itemOffsets(
  keys: readonly ItemKey[],
  heights: ReadonlyMap<ItemKey, number>,
  estimate: number,
): number[] {
  const offsets = new Array<number>(keys.length + 1)
  offsets[0] = 0
  for (let i = 0; i < keys.length; i += 1) {
    offsets[i + 1] = offsets[i] + (heights.get(keys[i]) ?? estimate)
  }
  return offsets
}

/** The first item whose bottom lies below `y` (binary search over the offsets). */
export function indexAt(offsets: readonly number[], y: number): number {
  let low = 0
  let high = offsets.length - 1
  while (low < high) {
    const middle = (low + high) >> 1
    if (offsets[middle + 1] <= y) low = middle + 1
    else high = middle
  }
  return Math.min(low, Math.max(0, offsets.length - 2))
}

/** Items [start, end) to render for the viewport, plus `margin` pixels above and below. */
export function visibleRange(
  offsets: readonly number[],
  scrollTop: number,
  viewport: number,
  margin: number,
): { start: number; end: number } {
  const count = offsets.length - 1
  if (count <= 0) return { start: 0, end: 0 }
  const start = indexAt(offsets, Math.max(0, scrollTop - margin))
  let end = indexAt(offsets, scrollTop + viewport + margin) + 1
  end = Math.min(count, Math.max(end, start + 1))
  return { start, end }
}

/** What the reader looks at: the first item on screen and how far its top is above the view. */
export interface Anchor {
  key: ItemKey | null
  delta: number
  atEnd: boolean
}

export const END_TOLERANCE_PX = 4

export function captureAnchor(
  keys: readonly ItemKey[],
  offsets: readonly number[],
  scrollTop: number,
  viewport: number,
): Anchor {
  const total = offsets[offsets.length - 1] ?? 0
  const atEnd = total - scrollTop - viewport <= END_TOLERANCE_PX
  if (!keys.length) return { key: null, delta: 0, atEnd }
  const index = indexAt(offsets, scrollTop)
  return { key: keys[index], delta: scrollTop - offsets[index], atEnd }
}

/**
 * The scroll position after a change: at the end again when the reader was at the end and
 * the list follows new items; else the anchor item at the same place; else unchanged.
 */
export function restoreAnchor(
  anchor: Anchor,
  keys: readonly ItemKey[],
  offsets: readonly number[],
  viewport: number,
  followEnd: boolean,
  scrollTop: number,
): number {
  const total = offsets[offsets.length - 1] ?? 0
  if (anchor.atEnd && followEnd) return Math.max(0, total - viewport)
  if (anchor.key === null) return scrollTop
  const index = keys.indexOf(anchor.key)
  if (index < 0) return scrollTop
  return Math.max(0, offsets[index] + anchor.delta)
}
