import { describe, expect, it } from 'vitest'
import { usagePercent } from '../useOpenPlatform'
import { eventLabel, testResultText } from '../useWebhooks'
import { balanceText, templateTypeLabel, templateVariables } from '../useSmsTemplates'
import { actionLabel, defaultSettingsForm, formFromRecord, settingPairs } from '../useSettings'

describe('open platform', () => {
  it.each([
    [5, 10, 50],
    [3, 0, 100], // a limit of 0 is drawn as 1
    [250, 100, 100], // never past a full bar
    [1, 3, 33],
  ])('%i of %i used draws %i %%', (count, limit, percent) => {
    expect(usagePercent(count, limit)).toBe(percent)
  })
})

describe('webhooks', () => {
  it.each([
    [200, '测试推送成功（HTTP 200）'],
    [204, '测试推送成功（HTTP 204）'],
    [302, '推送失败（HTTP 302），请检查回调地址可达性'],
    [500, '推送失败（HTTP 500），请检查回调地址可达性'],
    [null, '推送失败（HTTP 连接失败），请检查回调地址可达性'],
    [0, '推送失败（HTTP 连接失败），请检查回调地址可达性'],
  ])('a test answered %s reports %s', (code, text) => {
    expect(testResultText(code)).toBe(text)
  })

  it('shows a code it does not know unchanged', () => {
    expect(eventLabel('ticket.updated')).toBe('工单变更')
    expect(eventLabel('test')).toBe('test')
  })
})

describe('sms templates', () => {
  const list = [{ key: 'agent', name: '坐席名称' }]
  it.each([
    ['a list', list, list],
    ['a JSON text', JSON.stringify(list), list],
    ['an unparsable text', '{oops', []],
    ['a text that is not a list', '{"key":"a"}', []],
    ['nothing', undefined, []],
  ])('variables from %s', (_what, variableList, expected) => {
    expect(templateVariables({ variableList: variableList as never })).toEqual(expected)
  })

  it('money and labels', () => {
    expect(balanceText(12.5)).toBe('￥12.50')
    expect(balanceText(undefined)).toBe('￥--')
    expect(templateTypeLabel('notification')).toBe('通知')
    expect(templateTypeLabel('other')).toBe('other')
    expect(templateTypeLabel('')).toBe('-')
  })
})

describe('settings', () => {
  it('fills a read record: texts as they are, window values back to defaults when missing', () => {
    const form = formFromRecord({ ai_enabled: false, welcome_zh: '您好', widget_quick_limit: 0 })
    expect(form.ai_enabled).toBe(false)
    expect(form.zh.welcome).toBe('您好')
    expect(form.en.welcome).toBe('') // the defaults are not used for a read record's texts
    expect(form.widget_quick_limit).toBe(2)
    expect(form.widget_width).toBe(368)
    expect(form.widget_primary_color).toBe('#2563eb')
  })

  it('saves the 19 pairs in order, every value as text', () => {
    const form = defaultSettingsForm()
    form.ai_enabled = false
    form.widget_width = 600
    const pairs = settingPairs(form)
    expect(pairs).toHaveLength(19)
    expect(pairs[0].key).toBe('welcome_zh')
    expect(pairs[18].key).toBe('widget_quick_label_en')
    expect(pairs.find((p) => p.key === 'ai_enabled')?.value).toBe('false')
    expect(pairs.find((p) => p.key === 'widget_width')?.value).toBe('600')
  })

  it.each([
    ['block', '拦截'],
    ['flag', '告警'],
    ['warn', '告警'],
  ])('action %s shows %s', (action, label) => {
    expect(actionLabel(action)).toBe(label)
  })
})
