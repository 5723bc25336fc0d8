import { describe, expect, it } from 'vitest'
import { agentShare, customPreset, cutLabel, localDate, quickRange, ratingStars } from '../biRange'

describe('BI ranges', () => {
  it.each([
    [7, new Date(2026, 11, 16, 0, 30), '2026-12-10', '2026-12-16'],
    [30, new Date(2026, 11, 16, 23, 59), '2026-11-17', '2026-12-16'],
    [90, new Date(2026, 2, 1, 12, 0), '2025-12-02', '2026-03-01'],
  ])('近%i天 is that many local days ending today (%s)', (days, now, start, end) => {
    expect(quickRange(days, now)).toEqual({ start, end })
  })

  it('the custom preset reads the UTC calendar', () => {
    const now = new Date(Date.UTC(2026, 11, 15, 23, 30))
    expect(customPreset(now)).toEqual({ start: '2026-11-15', end: '2026-12-15' })
  })

  it('pads month and day', () => {
    expect(localDate(new Date(2026, 0, 5))).toBe('2026-01-05')
  })
})

describe('BI labels', () => {
  it.each([
    ['十个字以内的名字', 10, '十个字以内的名字'],
    ['一二三四五六七八九十', 10, '一二三四五六七八九十'],
    ['一二三四五六七八九十一', 10, '一二三四五六七八九十…'],
  ])('cuts %s to %i characters', (text, max, shown) => {
    expect(cutLabel(text, max)).toBe(shown)
  })

  it.each([
    [4.5, 5],
    [4.4, 4],
    [0, 0],
  ])('%f gives %i gold stars', (avg, gold) => {
    const stars = ratingStars(avg)
    expect(stars.gold.length).toBe(gold)
    expect(stars.grey.length).toBe(5 - gold)
  })

  it('an agent share has one decimal and 0.0 without sessions', () => {
    expect(agentShare(1, 3)).toBe('33.3')
    expect(agentShare(2, 0)).toBe('0.0')
    expect(agentShare(2, undefined)).toBe('0.0')
  })
})
