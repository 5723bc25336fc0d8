import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  blankPlanForm,
  expiryDate,
  expiryToLocalField,
  groupByLanguage,
  localFieldToUtc,
  mockPaymentToken,
  paymentMode,
  planBody,
  planPrice,
  previewAddress,
  quotaMeters,
  registerFormValid,
  splitFeatures,
  yuanFixed,
  yuanToFen,
  yuanWhole,
} from '../saasRules'
import type { UsageSummary } from '../../../api/billing'

describe('money', () => {
  it.each([
    [99.9, 9990],
    [0.015, 2],
    ['', 0],
    [null, 0],
    [0, 0],
  ])('%j yuan is sent as %i fen', (typed, fen) => {
    expect(yuanToFen(typed)).toBe(fen)
  })

  it.each([
    [9900, '¥99', '¥99.00', '¥99'],
    [9990, '¥99.9', '¥99.90', '¥100'],
    [10000, '¥100', '¥100.00', '¥100'],
  ])('%i fen shows as %s, %s, %s', (fen, shortest, fixed, whole) => {
    expect(planPrice(fen, '免费')).toBe(shortest)
    expect(yuanFixed(fen)).toBe(fixed)
    expect(yuanWhole(fen)).toBe(whole)
  })

  it('zero prices read as their words', () => {
    expect(planPrice(0, '免费')).toBe('免费')
    expect(planPrice(0, '-')).toBe('-')
  })
})

describe('plan body', () => {
  it('splits features at ASCII commas only and keeps the typed text', () => {
    expect(splitFeatures('全渠道, ,BI 报表,')).toEqual(['全渠道', 'BI 报表'])
    expect(splitFeatures('甲，乙')).toEqual(['甲，乙'])
    const body = planBody({ ...blankPlanForm(), price_monthly: 99.9, featuresText: 'a, b,' })
    expect(body).toMatchObject({ price_monthly: 9990, price_yearly: 0, features: ['a', 'b'] })
    expect(body.featuresText).toBe('a, b,')
    expect(body.active).toBe(true)
  })
})

describe('expiry', () => {
  afterEach(() => vi.unstubAllEnvs())

  it('shows UTC answers in local time and sends the field back as the same instant', () => {
    const answered = '2026-05-01T00:30:00Z'
    const field = expiryToLocalField(answered)
    expect(new Date(localFieldToUtc(field)!).toISOString()).toBe('2026-05-01T00:30:00.000Z')
    // Saved again without touching: no drift.
    expect(expiryToLocalField(localFieldToUtc(field))).toBe(field)
  })

  it.each([
    ['', '永久', ''],
    [null, '永久', ''],
    ['2026-05-01T08:30:00', '2026-05-01', '2026-05-01T08:30'],
  ])('%j shows %s and edits as %j', (value, shown, edited) => {
    expect(expiryDate(value)).toBe(shown)
    expect(expiryToLocalField(value)).toBe(edited)
  })

  it('an empty field is sent as null', () => {
    expect(localFieldToUtc('')).toBeNull()
  })
})

describe('quota meters', () => {
  const summary = (usage: Partial<UsageSummary['usage']>, over = {}) =>
    ({
      usage: {
        sessions: 0,
        max_sessions: 0,
        messages: 0,
        agents: 0,
        max_agents: 0,
        channels: 0,
        max_channels: 0,
        kb: 0,
        kb_limit: 0,
        ...usage,
      },
      over: { sessions: false, agents: false, channels: false, kb: false, ...over },
    }) as UsageSummary

  it('an unlimited quota shows 不限, an empty bar and is never exceeded', () => {
    const [sessions] = quotaMeters(summary({ sessions: 50 }, { sessions: true }))
    expect(sessions).toMatchObject({ text: '不限', percent: 0, exceeded: false })
  })

  it('a figure over its limit fills the bar to 100 %', () => {
    const kb = quotaMeters(summary({ kb: 150, kb_limit: 100 }, { kb: true })).find(
      (m) => m.key === 'kb',
    )
    expect(kb).toMatchObject({ text: '150 / 100', percent: 100, exceeded: true })
  })

  it('messages never have a limit', () => {
    const messages = quotaMeters(summary({ messages: 9 })).find((m) => m.key === 'messages')
    expect(messages).toMatchObject({ text: '不限', exceeded: false })
  })
})

describe('site pages', () => {
  it.each([
    ['http://site.example/', 'zh_pricing', 'zh', 'http://site.example/pricing.html'],
    ['http://site.example//', 'en_pricing', 'en', 'http://site.example/en/pricing.html'],
    ['http://site.example', 'zh_index', 'zh', 'http://site.example/index.html'],
  ])('%s + %s previews at %s', (base, key, lang, address) => {
    expect(previewAddress(base, key, lang)).toBe(address)
  })

  it('groups by language in order of first appearance', () => {
    const groups = groupByLanguage([
      { lang: 'en', k: 1 },
      { lang: 'zh', k: 2 },
      { lang: 'ja', k: 3 },
      { lang: 'en', k: 4 },
    ])
    expect(groups.map((g) => [g.title, g.pages.length])).toEqual([
      ['English', 2],
      ['中文', 1],
      ['English', 1],
    ])
  })
})

describe('registration', () => {
  const form = {
    company_name: '甲乙',
    admin_username: 'abc',
    admin_password: '      ',
    sms_code: '',
  }

  it.each([
    [{}, true],
    [{ company_name: ' 甲 ' }, false],
    [{ admin_username: 'ab ' }, false],
    [{ admin_password: '12345' }, false],
  ])('%j makes the form valid: %s', (change, valid) => {
    expect(registerFormValid({ ...form, ...change }, false)).toBe(valid)
  })

  it('needs six code characters only while SMS is required', () => {
    expect(registerFormValid(form, true)).toBe(false)
    expect(registerFormValid({ ...form, sms_code: '123456' }, true)).toBe(true)
  })

  it.each([
    [undefined, 'wxpay', ''],
    [undefined, 'mock', 'mock'],
    ['alipay_app', 'alipay', 'alipay_app'],
  ])('mode %s on channel %s is %j', (mode, channel, shown) => {
    expect(paymentMode(mode, channel)).toBe(shown)
  })

  it.each([
    [{ code_url: 'http://h/api/payments/mock/ab12' }, 'ab12'],
    [{ alipay_url: 'https://h/api/payments/mock/cd34?x=1' }, 'cd34'],
    [{ mode: 'huifu_wap', gateway_url: 'http://h/api/payments/mock/ef56' }, 'ef56'],
    [{ code_url: 'weixin://wxpay/bizpayurl?pr=abc' }, ''],
    [{}, ''],
  ])('the cashier token of %j is %j', (params, token) => {
    expect(mockPaymentToken(params)).toBe(token)
  })
})
