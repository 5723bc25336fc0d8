import { describe, expect, it } from 'vitest'
import type { Bot } from '../../../api/bots'
import {
  avatarClass,
  botFigures,
  channelInfo,
  filterBots,
  parseKeywords,
  toggleChannel,
} from '../botRules'

function bot(id: number, name: string, extra: Partial<Bot> = {}): Bot {
  return {
    id,
    name,
    description: '',
    channel_types: [],
    routing_keywords: [],
    is_default: false,
    active: true,
    ...extra,
  }
}

const bots = [
  bot(1, '售后小王', { description: '擅长退换货', qa_count: 3 }),
  bot(2, '售前咨询', { description: null, active: false }),
  bot(3, 'Refund Bot', { qa_count: 4 }),
]

describe('filterBots', () => {
  it.each([
    ['', [1, 2, 3]],
    ['售', [1, 2]],
    ['退换', [1]], // description
    ['refund', []], // case-sensitive
    ['Refund', [3]],
    ['不存在', []],
  ])('"%s" lists %j in server order', (search, ids) => {
    expect(filterBots(bots, search).map((b) => b.id)).toEqual(ids)
  })
})

describe('parseKeywords', () => {
  it.each([
    ['  退款  \n\n投诉', ['退款', '投诉']],
    ['发票\n发票', ['发票', '发票']], // duplicates stay
    ['b\na', ['b', 'a']], // order stays
    ['\n  \n', []],
    ['', []],
  ])('%j → %j', (text, expected) => {
    expect(parseKeywords(text)).toEqual(expected)
  })
})

describe('botFigures', () => {
  it('counts every bot, whatever the search shows', () => {
    expect(botFigures(bots)).toEqual({ total: 3, active: 2, inactive: 1, knowledge: 7 })
    expect(botFigures([])).toEqual({ total: 0, active: 0, inactive: 0, knowledge: 0 })
  })
})

describe('channel picking and display', () => {
  it.each([
    [[], 'web', ['web']],
    [['web'], 'wecom', ['web', 'wecom']],
    [['web', 'wecom'], 'web', ['wecom']],
  ])('%j + %s → %j', (picked, value, expected) => {
    expect(toggleChannel(picked, value)).toEqual(expected)
  })

  it.each([
    ['wechat_mp', '公众号', '微'],
    ['telegram', 'telegram', '?'],
  ])('%s shows %s with letter %s', (value, label, letter) => {
    expect(channelInfo(value)).toMatchObject({ label, letter })
  })

  it.each([
    [5, 'av-1'],
    [1, 'av-2'],
    [9, 'av-5'],
  ])('id %i → %s', (id, cls) => {
    expect(avatarClass(id)).toBe(cls)
  })
})
