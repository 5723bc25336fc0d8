import { describe, expect, it } from 'vitest'
import {
  captureAnchor,
  itemOffsets,
  restoreAnchor,
  visibleRange,
  type ItemKey,
} from '../virtualWindow'

const keysFrom = (from: number, to: number): number[] =>
  Array.from({ length: to - from + 1 }, (_, i) => from + i)

describe('the window of a virtualised list', () => {
  it('renders only the items on screen plus the margin', () => {
    const keys = keysFrom(1, 1000)
    const offsets = itemOffsets(keys, new Map(), 50)
    expect(offsets[1000]).toBe(50000)
    // 600 px viewport at 10,000 px, 100 px margin: items 198 .. 214 (0-based).
    expect(visibleRange(offsets, 10000, 600, 100)).toEqual({ start: 198, end: 215 })
  })

  it('uses measured heights where known', () => {
    const offsets = itemOffsets(['a', 'b', 'c'], new Map<ItemKey, number>([['b', 200]]), 50)
    expect(offsets).toEqual([0, 50, 250, 300])
    expect(visibleRange(offsets, 60, 10, 0)).toEqual({ start: 1, end: 2 })
  })

  it('is empty for no items', () => {
    expect(visibleRange([0], 0, 600, 100)).toEqual({ start: 0, end: 0 })
  })
})

describe('keeping the reading position', () => {
  const viewport = 500
  const heights = new Map<ItemKey, number>()

  it('when older messages load above, the message being read stays in place', () => {
    const before = keysFrom(51, 100)
    const beforeOffsets = itemOffsets(before, heights, 40)
    // Reading message 60, 15 px scrolled into it.
    const scrollTop = beforeOffsets[9] + 15
    const anchor = captureAnchor(before, beforeOffsets, scrollTop, viewport)
    expect(anchor).toMatchObject({ key: 60, delta: 15, atEnd: false })

    const after = keysFrom(1, 100)
    const afterOffsets = itemOffsets(after, heights, 40)
    const top = restoreAnchor(anchor, after, afterOffsets, viewport, true, scrollTop)
    expect(top).toBe(afterOffsets[59] + 15)
  })

  it('when a new message arrives while the reader is at the end, it scrolls to it', () => {
    const before = keysFrom(1, 100)
    const offsets = itemOffsets(before, heights, 40)
    const anchor = captureAnchor(before, offsets, offsets[100] - viewport, viewport)
    expect(anchor.atEnd).toBe(true)
    const after = keysFrom(1, 101)
    const afterOffsets = itemOffsets(after, heights, 40)
    expect(restoreAnchor(anchor, after, afterOffsets, viewport, true, 0)).toBe(
      afterOffsets[101] - viewport,
    )
  })

  it('when a new message arrives while the reader is further up, nothing moves', () => {
    const before = keysFrom(1, 100)
    const offsets = itemOffsets(before, heights, 40)
    const anchor = captureAnchor(before, offsets, 800, viewport)
    const after = keysFrom(1, 101)
    expect(restoreAnchor(anchor, after, itemOffsets(after, heights, 40), viewport, true, 800)).toBe(
      800,
    )
  })

  it('when an item above grows (a picture loaded), the item being read stays in place', () => {
    const keys = keysFrom(1, 100)
    const offsets = itemOffsets(keys, heights, 40)
    const anchor = captureAnchor(keys, offsets, 1000, viewport)
    const grown = itemOffsets(keys, new Map<ItemKey, number>([[3, 240]]), 40)
    expect(restoreAnchor(anchor, keys, grown, viewport, true, 1000)).toBe(1200)
  })
})
