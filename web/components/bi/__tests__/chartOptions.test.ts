import { describe, expect, it } from 'vitest'
import type { BiReportRecord } from '../../../api/biReport'
import { chartOption, ratingTooltip } from '../chartOptions'

function report(overrides: Partial<BiReportRecord> = {}): BiReportRecord {
  return {
    range: { start: '2026-03-16', end: '2026-03-17' },
    summary: {},
    daily: [
      { date: '2026-03-16', sessions: 2, messages: 5, ai_rate: 50, transfer_rate: 50 },
      { date: '2026-03-17', sessions: 1, messages: 0, ai_rate: 100, transfer_rate: 0 },
    ],
    heatmap: {
      matrix: [
        [0, 3],
        [1, 0],
      ],
      weeks: ['周一', '周二'],
      hours: ['00', '01'],
    },
    forecast: null,
    sources: [],
    bot_dist: [],
    transfer_dist: [],
    sender_dist: [{ name: '客户', value: 0 }],
    rating_dist: [],
    ticket_status: [],
    ticket_priority: [],
    flow_status: [],
    top_misses: [],
    flow_ranking: [],
    agent_perf: [],
    ...overrides,
  }
}

type Any = Record<string, any>

describe('BI chart options', () => {
  it('leaves pies and bot bars empty without data', () => {
    expect(chartOption('sources', report())).toBeNull()
    expect(chartOption('senders', report())).toBeNull() // values add up to 0
    expect(chartOption('bots', report())).toBeNull()
    expect(chartOption('misses', report())).not.toBeNull() // empty axes
  })

  it('daily trend: MM-DD categories and the left axis at 1.2 × the larger maximum', () => {
    const o = chartOption('daily', report()) as Any
    expect(o.xAxis.data).toEqual(['03-16', '03-17'])
    expect(o.yAxis[0].max).toBe(6)
  })

  it('heat map keeps only cells above zero', () => {
    const o = chartOption('heatmap', report()) as Any
    expect(o.series[0].data).toEqual([
      [1, 0, 3],
      [0, 1, 1],
    ])
    expect(o.visualMap.max).toBe(3)
  })

  it('forecast pads history and prediction with empty points', () => {
    const o = chartOption(
      'forecast',
      report({ forecast: { dates: ['2026-03-18'], values: [4], direction: '平稳', mae: 1 } }),
    ) as Any
    expect(o.xAxis.data).toEqual(['03-16', '03-17', '03-18'])
    expect(o.series[0].data).toEqual([2, 1, null])
    expect(o.series[1].data).toEqual([null, null, 4])
    expect((chartOption('forecast', report()) as Any).series).toHaveLength(1)
  })

  it('bot bars list the first bot at the top with names cut to ten characters', () => {
    const o = chartOption(
      'bots',
      report({
        bot_dist: [
          { name: '一二三四五六七八九十一', sessions: 10 },
          { name: '乙', sessions: 1 },
        ],
      }),
    ) as Any
    expect(o.yAxis.data).toEqual(['乙', '一二三四五六七八九十…'])
    expect(o.xAxis.max).toBe(12)
  })

  it('rating tooltip shows the share only when there are ratings', () => {
    expect(ratingTooltip('5 星', 1, 3)).toBe('5 星<br/>1 次（33.3%）')
    expect(ratingTooltip('5 星', 0, 0)).toBe('5 星<br/>0 次')
  })
})
