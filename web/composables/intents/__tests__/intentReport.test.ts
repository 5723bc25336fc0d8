import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import IntentReport from '../../../components/intents/IntentReport.vue'
import { percent, readReport } from '../intentReport'

// A training report as the service finishes a task with.
const trained = {
  method: 'stratified_holdout',
  test_size: 16,
  samples: 80,
  intents: 8,
  tested: 16,
  accuracy: 0.625,
  per_intent: [
    { intent: '查询物流', precision: 1, recall: 0.5, f1: 0.6667, support: 2 },
    { intent: '退货退款', precision: 0.5, recall: 1, f1: 0.6667, support: 2 },
  ],
  confused_pairs: [{ actual: '查询物流', predicted: '退货退款', count: 1 }],
  backend: 'sklearn',
  duration_ms: 1234,
  trained_at: '2026-03-01T09:05:30',
}

describe('readReport', () => {
  it('reads figures, per-intent scores and confused pairs', () => {
    const view = readReport(trained)
    expect(view.failure).toBeNull()
    expect(view.figures).toEqual([
      { label: '准确率', value: '62.5%' },
      { label: '评估方法', value: '留出法（测试 16 句）' },
      { label: '样本', value: '80 条' },
      { label: '意图', value: '8 个' },
      { label: '模型', value: 'TF-IDF+LR(轻量)' },
      { label: '训练用时', value: '1.2 秒' },
      { label: '训练时间', value: '2026-03-01 09:05:30' },
    ])
    expect(view.scores[0]).toEqual({
      intent: '查询物流',
      precision: '100%',
      recall: '50%',
      f1: '66.7%',
      support: 2,
    })
    expect(view.confused).toEqual([{ actual: '查询物流', predicted: '退货退款', count: 1 }])
  })

  it.each([
    ['a failed training', { status: 'failed', error: '没有标注样本' }, '训练失败', '没有标注样本'],
    ['a canceled training', { status: 'canceled', error: null }, '已取消', ''],
  ])('reads %s as its status and reason', (_, report, label, error) => {
    expect(readReport(report).failure).toEqual({ label, error })
  })

  it('keeps the note of a report without accuracy', () => {
    const view = readReport({
      method: 'stratified_kfold',
      folds: 2,
      accuracy: null,
      note: '样本太少，无法留出评估',
      per_intent: [],
      confused_pairs: [],
    })
    expect(view.note).toBe('样本太少，无法留出评估')
    expect(view.figures.slice(0, 2)).toEqual([
      { label: '准确率', value: '—' },
      { label: '评估方法', value: '2 折交叉验证' },
    ])
  })

  it.each([
    [0.6667, '66.7%'],
    [1, '100%'],
    [null, '—'],
    ['0.5', '—'],
  ])('percent(%j) is %s', (value, text) => {
    expect(percent(value)).toBe(text)
  })
})

describe('IntentReport', () => {
  it('shows the report readably, never the raw record', () => {
    const text = mount(IntentReport, { props: { report: trained } }).text()
    expect(text).toContain('准确率62.5%')
    expect(text).toContain('「查询物流」被识别为「退货退款」1 次')
    expect(text).not.toContain('{')
    expect(text).not.toContain('per_intent')
  })

  it('shows the note of the untrained model alone', () => {
    const text = mount(IntentReport, {
      props: { report: { backend: 'keyword', trained: false, note: '尚未训练模型' } },
    }).text()
    expect(text).toContain('尚未训练模型')
    expect(text).toContain('内置词典兜底')
  })
})
