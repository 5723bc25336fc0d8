import { describe, expect, it } from 'vitest'
import {
  barPercent,
  dailyBarHeight,
  hourLabel,
  labelStep,
  labelsThatFit,
  linePoints,
  markerPosition,
  polylineOf,
  scaleMax,
} from '../geometry'

describe('hourly line', () => {
  it.each([
    ['first hour at its peak', 0, [10, 5], { x: 16, y: 16 }],
    ['second point of a 2-item list at half the peak', 1, [10, 5], { x: 16 + 688 / 23, y: 110 }],
    ['last of 24 hours sits on the right margin', 23, [...Array(23).fill(0), 4], { x: 704, y: 16 }],
    ['a zero hour sits on the bottom margin', 2, [3, 3, 0], { x: 16 + (2 / 23) * 688, y: 204 }],
  ])('%s', (_name, index, sessions, expected) => {
    const point = linePoints(sessions)[index]
    expect(point.x).toBeCloseTo(expected.x, 6)
    expect(point.y).toBeCloseTo(expected.y, 6)
  })

  it('draws all-zero hours as a flat line along the bottom (M is at least 1)', () => {
    const points = linePoints(Array(24).fill(0))
    expect(points).toHaveLength(24)
    expect(new Set(points.map((p) => p.y))).toEqual(new Set([204]))
  })

  it('has no points for an empty list, and treats a missing count as 0', () => {
    expect(linePoints([])).toEqual([])
    expect(polylineOf([])).toBe('')
    expect(linePoints([null, 2])[0].y).toBe(204)
  })

  it('writes the polyline as x,y pairs in order', () => {
    expect(polylineOf(linePoints([0, 1]))).toBe('16,204 45.91,16')
  })

  it.each([
    [0, '00:00', '00:00'],
    [3, '03:00', ''],
    [4, '04:00', '04:00'],
    [20, '20:00', '20:00'],
    [23, '23:00', ''],
  ])('hour label %i shows "%s" as "%s"', (index, text, shown) => {
    expect(hourLabel(index, text)).toBe(shown)
  })
})

describe('horizontal bars', () => {
  it.each([
    ['largest row fills the track', 31, 31, 100],
    ['rounded to a whole percent', 14, 31, 45],
    ['zero value', 0, 31, 0],
    ['missing value counts as 0', undefined, 31, 0],
    ['all-zero list keeps M at 1', 0, 0, 0],
  ])('%s', (_name, value, max, percent) => {
    expect(barPercent(value, scaleMax([max]))).toBe(percent)
  })
})

describe('daily bars', () => {
  it.each([
    ['busiest day is the full 180 px', 40, 40, 180],
    ['half of the busiest day', 20, 40, 90],
    ['rounded to a whole pixel', 1, 7, 26],
    ['an empty day still shows a 6 px stub', 0, 40, 6],
    ['a tiny day is lifted to the stub', 1, 100, 6],
    ['a range without sessions shows stubs only', 0, scaleMax([0, 0]), 6],
  ])('%s', (_name, sessions, max, height) => {
    expect(dailyBarHeight(sessions, max)).toBe(height)
  })

  it.each([
    ['a single day sits at the left edge', 0, 1, 50, { left: 0, top: 50 }],
    ['first of seven days', 0, 7, 0, { left: 0, top: 100 }],
    ['middle of seven days', 3, 7, 50, { left: 50, top: 50 }],
    ['a typical 62.5 % is below the top', 6, 7, 62.5, { left: 100, top: 37.5 }],
    ['90 % is told apart from 62.5 %', 1, 3, 90, { left: 50, top: 10 }],
    ['a full rate reaches the top', 1, 3, 100, { left: 50, top: 0 }],
    ['a rate over 100 stays inside the overlay', 1, 3, 140, { left: 50, top: 0 }],
    ['a missing rate sits at the bottom', 1, 2, undefined, { left: 100, top: 100 }],
  ])('marker: %s', (_name, position, count, rate, expected) => {
    const marker = markerPosition(position, count, rate)
    expect(marker.left).toBeCloseTo(expected.left, 6)
    expect(marker.top).toBeCloseTo(expected.top, 6)
  })

  it.each([
    [7, 12, 1],
    [12, 12, 1],
    [30, 12, 3],
    [90, 12, 8],
    [30, 8, 4],
  ])('%i days with room for %i labels write every %i-th', (days, room, step) => {
    expect(labelStep(days, room)).toBe(step)
  })

  it.each([
    [300, 6],
    [560, 12],
    [20, 1],
  ])('%i px hold %i date labels', (width, labels) => {
    expect(labelsThatFit(width)).toBe(labels)
  })
})
