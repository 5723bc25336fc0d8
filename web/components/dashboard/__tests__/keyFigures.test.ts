import { describe, expect, it } from 'vitest'
import type { OverviewSummary } from '../../../api/analytics'
import { platformFigures, tenantFigures } from '../keyFigures'
import { planBadge } from '../planBadge'

function shown(figures: { label: string; value: string; note: string }[]) {
  return figures.map((f) => [f.label, f.value, f.note])
}

describe('tenant key figures', () => {
  it('show every field with its line beneath', () => {
    const summary: OverviewSummary = {
      total_sessions: 12,
      ai_rate: 75,
      transfer_rate: 25,
      avg_rating: 4.5,
      rated_count: 2,
      online_sessions: 1,
      miss_count: 3,
      kb_count: 40,
    }
    expect(shown(tenantFigures(summary, 30))).toEqual([
      ['咨询量', '12', '近 30 天'],
      ['AI 解决率', '75%', '已结束会话'],
      ['转人工率', '25%', '人工介入'],
      ['平均满意度', '4.5', '2 人评价'],
      ['实时在线会话', '1', 'AI+人工'],
      ['未解决问题', '3', '知识条目 40'],
    ])
  })

  it('read missing fields as 0, and a missing or null AI rate as 100', () => {
    expect(shown(tenantFigures({}, 7))).toEqual([
      ['咨询量', '0', '近 7 天'],
      ['AI 解决率', '100%', '已结束会话'],
      ['转人工率', '0%', '人工介入'],
      ['平均满意度', '0', '0 人评价'],
      ['实时在线会话', '0', 'AI+人工'],
      ['未解决问题', '0', '知识条目 0'],
    ])
    expect(tenantFigures({ ai_rate: null }, 7)[1].value).toBe('100%')
  })

  it('keep a real AI rate of 0', () => {
    expect(tenantFigures({ ai_rate: 0 }, 7)[1].value).toBe('0%')
  })
})

describe('platform key figures', () => {
  it('show every field, and 0 / 100 % for missing ones', () => {
    const summary: OverviewSummary = {
      companies: 3,
      active_companies: 2,
      total_sessions: 50,
      ai_rate: 0,
      total_messages: 900,
      avg_rating: 4.2,
      online_sessions: 5,
    }
    expect(shown(platformFigures(summary, 90))).toEqual([
      ['租户数', '3', '启用 2'],
      ['平台咨询量', '50', '近 90 天'],
      ['AI 解决率', '0%', '已结束会话'],
      ['总消息量', '900', '全租户累计'],
      ['平均满意度', '4.2', '5 分制'],
      ['实时在线会话', '5', '当前'],
    ])
    expect(shown(platformFigures({}, 7)).map(([, value, note]) => [value, note])).toEqual([
      ['0', '启用 0'],
      ['0', '近 7 天'],
      ['100%', '已结束会话'],
      ['0', '全租户累计'],
      ['0', '5 分制'],
      ['0', '当前'],
    ])
  })
})

describe('plan badge', () => {
  it.each([
    ['free', '免费', '#f3f4f6', '#4b5563'],
    ['pro', '专业', '#e0e7ff', '#4338ca'],
    ['enterprise', '企业', '#fef3c7', '#b45309'],
  ])('%s reads %s', (plan, label, background, color) => {
    expect(planBadge(plan)).toEqual({ label, background, color })
  })

  it.each(['trial', 'toString', ''])(
    'an unknown plan "%s" is shown unchanged on a neutral badge',
    (plan) => {
      const badge = planBadge(plan)
      expect(badge.label).toBe(plan)
      expect(badge.background).not.toMatch(/#e0e7ff|#fef3c7/)
    },
  )
})
