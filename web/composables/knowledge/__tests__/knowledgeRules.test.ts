import { describe, expect, it } from 'vitest'
import type { Bot } from '../../../api/bots'
import type { KnowledgeEntry, KnowledgeMiss } from '../../../api/knowledge'
import {
  attachmentLabel,
  csvImportText,
  filterEntries,
  missStatusLabel,
  missTime,
  ownTemplateText,
  ownerName,
  periodLabel,
  referenceText,
  suggestionsEmptyText,
  templateLine,
} from '../knowledgeRules'

function entry(id: number, question: string, answer: string, bot_id: number | null = null) {
  return { id, question, answer, bot_id, active: true } as KnowledgeEntry
}

const entries = [
  entry(1, '如何退款\n退款流程', '在订单页申请'),
  entry(2, '发票怎么开', '控制台申请退款后可开票', 7),
  entry(3, 'Refund?', 'Go to orders', 99),
]
const bots = [{ id: 7, name: '售后小王' }] as Bot[]

describe('filterEntries', () => {
  it.each([
    ['', [1, 2, 3]],
    ['退款', [1, 2]], // question or answer
    ['流程', [1]], // a second phrasing line
    ['refund', []], // case-sensitive
  ])('"%s" lists %j', (search, ids) => {
    expect(filterEntries(entries, search).map((e) => e.id)).toEqual(ids)
  })
})

describe('ownerName', () => {
  it.each([
    [entries[0], null], // global
    [entries[1], '售后小王'],
    [entries[2], null], // the bot is gone: shown as global
  ])('%#', (e, name) => {
    expect(ownerName(e, bots)).toBe(name)
  })
})

describe('miss records', () => {
  const miss = (extra: Partial<KnowledgeMiss>): KnowledgeMiss => ({
    id: 1,
    question: 'q',
    status: 'pending',
    ...extra,
  })
  it.each([
    [miss({ agent_answer: 'A', llm_answer: 'B' }), '人工回答：A'],
    [miss({ llm_answer: 'B' }), 'LLM 参考：B'],
    [miss({}), ''],
  ])('reference %#', (m, text) => {
    expect(referenceText(m)).toBe(text)
  })
  it.each([
    [miss({}), '待处理'],
    [miss({ status: 'resolved', learned: true }), '已沉淀'],
    [miss({ status: 'resolved', learned: false }), '已处理'],
  ])('status %#', (m, label) => {
    expect(missStatusLabel(m)).toBe(label)
  })
  it.each([
    [miss({ created_at: '2025-01-02T09:30:45' }), '2025-01-02 09:30'],
    [miss({}), '-'],
  ])('time %#', (m, text) => {
    expect(missTime(m)).toBe(text)
  })
})

describe('display texts', () => {
  it.each([
    ['/uploads/kb/', '附件'],
    ['/uploads/kb/%E8%AF%B4%E6%98%8E.pdf', '说明.pdf'],
    ['/uploads/kb/100%.pdf', '100%.pdf'], // not valid percent-encoding: shown as is
  ])('attachment %s → %s', (url, label) => {
    expect(attachmentLabel(url)).toBe(label)
  })

  it.each([
    [{ key: 'a', name: 'n', count: 15, categories: ['物流', '售后'] }, '15 条知识 · 物流、售后'],
    [{ key: 'a', name: 'n', count: 2 }, '2 条知识 · 通用'],
  ])('template line %#', (t, line) => {
    expect(templateLine(t)).toBe(line)
  })

  it.each([
    [{ description: 'd', industry: 'i' }, 'd'],
    [{ description: '', industry: 'i' }, 'i'],
    [{}, '—'],
  ])('own template text %#', (t, text) => {
    expect(ownTemplateText({ id: 1, name: 'n', count: 0, published: false, ...t })).toBe(text)
  })

  it.each([
    ['applied', '暂无applied建议'],
    ['', '暂无建议'],
  ] as const)('suggestions empty text for "%s"', (status, text) => {
    expect(suggestionsEmptyText(status)).toBe(text)
  })

  it('period shows month and day', () => {
    expect(periodLabel('2025-01-02')).toBe('01-02 起')
  })
})

describe('csvImportText', () => {
  it.each([
    [{ imported: 3, skipped: 0 }, '导入成功 3 条'],
    [{ imported: 3 }, '导入成功 3 条'],
    [{ imported: 0, skipped: 5 }, '导入成功 0 条，跳过重复 5 条'],
    [{ imported: 2, skipped: 1 }, '导入成功 2 条，跳过重复 1 条'],
  ])('%j reads %s', (answer, text) => {
    expect(csvImportText(answer)).toBe(text)
  })
})
