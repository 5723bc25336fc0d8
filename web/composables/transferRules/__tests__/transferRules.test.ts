import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  isUrgentPriority,
  logDetailText,
  parseKeywords,
  thresholdPercent,
  triggerBadgeClass,
  triggerLabel,
} from '../ruleTexts'
import { useTransferRules } from '../useTransferRules'
import type { TransferRule } from '../../../api/transferRules'

vi.mock('../../../api/transferRules', () => ({
  listRules: vi.fn(),
  listTransferLogs: vi.fn(),
  createRule: vi.fn(),
  updateRule: vi.fn(),
  deleteRule: vi.fn(),
  testRules: vi.fn(),
}))

import {
  createRule,
  deleteRule,
  listRules,
  listTransferLogs,
  testRules,
  updateRule,
} from '../../../api/transferRules'

describe('rule texts', () => {
  it('splits keywords at both commas, trims and drops empty pieces', () => {
    expect(parseKeywords('投诉，太差,,垃圾 ')).toEqual(['投诉', '太差', '垃圾'])
    expect(parseKeywords('a, a')).toEqual(['a', 'a'])
    expect(parseKeywords('  ')).toEqual([])
  })

  it.each([
    [0.35, 35],
    [0.333, 33],
    [1, 100],
    [0, 0],
  ])('threshold %s shows %s%%', (threshold, percent) => {
    expect(thresholdPercent(threshold)).toBe(percent)
  })

  it('shows priorities up to 10 in amber', () => {
    expect(isUrgentPriority(10)).toBe(true)
    expect(isUrgentPriority(11)).toBe(false)
  })

  it.each([
    ['{"detail":"命中投诉","keywords":["投诉","太差"]}', '命中投诉 命中:投诉,太差'],
    ['客户请求转人工', '客户请求转人工'],
    ['{}', ''],
    ['[1,2]', '[1,2]'],
    ['', ''],
  ])('log detail %s reads %s', (detail, shown) => {
    expect(logDetailText(detail)).toBe(shown)
  })

  it('labels trigger types and styles manual like an explicit request', () => {
    expect(triggerLabel('manual')).toBe('手动转人工')
    expect(triggerLabel('quota')).toBe('quota')
    expect(triggerBadgeClass('manual')).toBe('type-badge explicit_request')
  })
})

const builtin: TransferRule = {
  id: 1,
  name: '明确要求转人工',
  builtin: true,
  rule_type: 'explicit_request',
  rule_type_label: '明确要求转人工',
  keywords: ['转人工', '人工客服'],
  threshold: 0.5,
  priority: 20,
  enabled: true,
}

describe('useTransferRules', () => {
  beforeEach(() => {
    vi.mocked(listRules).mockReset().mockResolvedValue([builtin])
    vi.mocked(listTransferLogs).mockReset().mockResolvedValue([])
    vi.mocked(createRule).mockReset().mockResolvedValue({})
    vi.mocked(updateRule).mockReset().mockResolvedValue({})
  })

  it('does not ask for the logs when the rules fail to load', async () => {
    vi.mocked(listRules).mockRejectedValue(new Error('x'))
    const page = useTransferRules()
    await page.load()
    expect(listTransferLogs).not.toHaveBeenCalled()
  })

  it('sends the parsed keywords without `enabled` and reloads', async () => {
    const page = useTransferRules()
    page.dialog.openCreate()
    page.dialog.form.value.name = '投诉话术'
    page.dialog.form.value.keywordText = '投诉，太差,,垃圾 '
    await page.save()
    expect(createRule).toHaveBeenCalledWith({
      name: '投诉话术',
      rule_type: 'negative_emotion',
      threshold: 0.5,
      priority: 100,
      keywords: ['投诉', '太差', '垃圾'],
    })
    expect(page.dialog.open.value).toBe(false)
    expect(listRules).toHaveBeenCalled()
  })

  it('edits with the keywords joined by commas and PUTs to the rule', async () => {
    const page = useTransferRules()
    page.dialog.openEdit(builtin)
    expect(page.dialog.form.value.keywordText).toBe('转人工,人工客服')
    await page.save()
    expect(updateRule).toHaveBeenCalledWith(1, expect.objectContaining({ name: '明确要求转人工' }))
  })

  it('switches a rule by sending the whole row with enabled inverted', async () => {
    const page = useTransferRules()
    await page.toggle(builtin)
    expect(updateRule).toHaveBeenCalledWith(1, { ...builtin, enabled: false })
  })

  it('deletes only after a confirmation naming the rule', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    const page = useTransferRules()
    await page.remove({ ...builtin, id: 5, name: '投诉', builtin: false })
    expect(confirm).toHaveBeenCalledWith('删除规则「投诉」？')
    expect(deleteRule).not.toHaveBeenCalled()
  })

  it('closes every snapshot on reload and keeps open ones in log order', async () => {
    vi.mocked(listTransferLogs).mockResolvedValue([
      { id: 3, session_id: 'a', trigger_type: 'manual' },
      { id: 2, session_id: 'b', trigger_type: 'negative_emotion' },
    ])
    const page = useTransferRules()
    await page.load()
    page.toggleSnapshot(page.logs.value[1])
    page.toggleSnapshot(page.logs.value[0])
    expect(page.openLogs.value.map((l) => l.id)).toEqual([3, 2])
    await page.load()
    expect(page.openLogs.value).toEqual([])
  })

  it('sends nothing for a blank test sentence', async () => {
    const page = useTransferRules()
    page.testText.value = '   '
    await page.runTest()
    expect(testRules).not.toHaveBeenCalled()
  })
})
