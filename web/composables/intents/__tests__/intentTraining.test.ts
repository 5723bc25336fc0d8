import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import type { BackgroundTask } from '../../../api/tasks'
import { HttpError } from '../../../app/http'
import { backendLabel, epochsToSend, taskEnd, taskStatusLook, trainingKinds } from '../intentLabels'
import { useIntentTraining } from '../useIntentTraining'

vi.mock('../../../api/intents', () => ({
  startTraining: vi.fn(),
  evaluateIntents: vi.fn(),
  recognizeIntent: vi.fn(),
}))
vi.mock('../../../api/tasks', () => ({ fetchTask: vi.fn() }))

import { evaluateIntents, recognizeIntent, startTraining } from '../../../api/intents'
import { fetchTask } from '../../../api/tasks'

describe('intent labels', () => {
  it.each([
    [5, 5],
    [12, 12],
    ['', 5],
    [0, 5],
    [Number.NaN, 5],
    ['abc', 5],
    [null, 5],
  ])('epoch field %j sends %j', (value, sent) => {
    expect(epochsToSend(value)).toBe(sent)
  })

  it.each([
    ['pending', '排队中...', 'var(--primary)'],
    ['running', '训练中...', 'var(--primary)'],
    ['done', '训练完成', '#16a34a'],
    ['failed', '训练失败', '#dc2626'],
    ['canceled', '已取消', '#dc2626'],
    ['paused', '', ''],
  ])('status %s reads %s', (status, label, color) => {
    expect(taskStatusLook(status)).toEqual({ label, color })
  })

  it.each([
    ['bert_crf', 'BERT+CRF'],
    ['sklearn', 'TF-IDF+LR(轻量)'],
    ['keyword', '内置词典兜底'],
    ['auto', 'auto'],
    ['other', 'auto'],
  ])('backend %s is labelled %s', (backend, label) => {
    expect(backendLabel(backend)).toBe(label)
  })

  it.each<[string, BackgroundTask, unknown]>([
    [
      'done with a result',
      { status: 'done', payload: '{"result":{"accuracy":0.9}}' },
      { accuracy: 0.9 },
    ],
    // The service answers the report as `result` beside id, kind and progress: only it is shown.
    [
      'done with the result beside the task record',
      { id: 3, status: 'done', progress: 100, result: { accuracy: 0.7 } } as BackgroundTask,
      { accuracy: 0.7 },
    ],
    ['done without payload', { status: 'done' }, { status: 'done' }],
    [
      'done, payload without result',
      { status: 'done', payload: '{"x":1}' },
      { status: 'done', payload: '{"x":1}' },
    ],
    ['failed', { status: 'failed', error: '没有样本' }, { status: 'failed', error: '没有样本' }],
    ['canceled', { status: 'canceled', error: 'x' }, { status: 'canceled', error: 'x' }],
  ])('%s gives its report', (_, task, report) => {
    expect(taskEnd(task)).toEqual({ kind: 'report', report })
  })

  it.each<[string, string[] | null, string[]]>([
    ['what the server can train', ['sklearn'], ['TF-IDF+LR（轻量）']],
    ['every kind before the server says', null, ['TF-IDF+LR（轻量）', 'BERT+CRF（高精度）']],
  ])('the picker offers %s', (_, trainable, labels) => {
    expect(trainingKinds(trainable).map((k) => k.label)).toEqual(labels)
  })

  it('keeps polling while pending or running and gives up on an unreadable payload', () => {
    expect(taskEnd({ status: 'running' }).kind).toBe('running')
    expect(taskEnd({ status: 'pending' }).kind).toBe('running')
    expect(taskEnd({ status: 'done', payload: '{not json' }).kind).toBe('unreadable')
  })
})

function mountTraining(onFinished = vi.fn()) {
  let api!: ReturnType<typeof useIntentTraining>
  const wrapper = mount(
    defineComponent({
      setup() {
        api = useIntentTraining(onFinished)
        return () => h('div')
      },
    }),
  )
  return { api, wrapper, onFinished }
}

describe('useIntentTraining', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.mocked(startTraining).mockReset()
    vi.mocked(fetchTask).mockReset()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('polls every 3 s until done, then shows the result and clears the flag', async () => {
    vi.mocked(startTraining).mockResolvedValue({ task_id: 7, status: 'pending' })
    vi.mocked(fetchTask)
      .mockResolvedValueOnce({ status: 'running' })
      .mockRejectedValueOnce(new HttpError('网络错误', 0))
      .mockResolvedValueOnce({ status: 'done', payload: '{"result":{"accuracy":0.92}}' })
    const { api, onFinished } = mountTraining()
    api.epochs.value = ''
    await api.train()
    expect(startTraining).toHaveBeenCalledWith('sklearn', 5)
    expect(api.training.value).toBe(true)
    expect(api.task.value?.status).toBe('pending')

    await vi.advanceTimersByTimeAsync(3000)
    expect(api.task.value?.status).toBe('running')
    await vi.advanceTimersByTimeAsync(3000) // a failed poll is ignored
    expect(api.training.value).toBe(true)
    await vi.advanceTimersByTimeAsync(3000)
    expect(api.task.value?.status).toBe('done')
    expect(api.training.value).toBe(false)
    expect(api.report.value).toEqual({ accuracy: 0.92 })
    expect(onFinished).toHaveBeenCalledTimes(1)

    await vi.advanceTimersByTimeAsync(9000)
    expect(fetchTask).toHaveBeenCalledTimes(3)
  })

  it('shows status and error of a canceled task', async () => {
    vi.mocked(startTraining).mockResolvedValue({ task_id: 8, status: 'pending' })
    vi.mocked(fetchTask).mockResolvedValue({ status: 'canceled', error: '已被取消' })
    const { api } = mountTraining()
    await api.train()
    await vi.advanceTimersByTimeAsync(3000)
    expect(api.report.value).toEqual({ status: 'canceled', error: '已被取消' })
    expect(api.training.value).toBe(false)
  })

  it('stops polling when the page is left', async () => {
    vi.mocked(startTraining).mockResolvedValue({ task_id: 9, status: 'pending' })
    vi.mocked(fetchTask).mockResolvedValue({ status: 'running' })
    const { api, wrapper } = mountTraining()
    await api.train()
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(10000)
    expect(fetchTask).not.toHaveBeenCalled()
  })

  it("alerts the service's reason for a refused training and stays idle", async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(startTraining).mockRejectedValue(new HttpError('本服务器未安装 BERT+CRF 模型', 422))
    const { api } = mountTraining()
    api.backend.value = 'bert_crf'
    await api.train()
    expect(alert).toHaveBeenCalledWith('训练失败：本服务器未安装 BERT+CRF 模型')
    expect(api.training.value).toBe(false)
    expect(api.task.value).toBeNull()
    expect(api.hasReport.value).toBe(false)
    alert.mockRestore()
  })

  it('sends the test sentence untrimmed and ignores a blank one', async () => {
    vi.mocked(recognizeIntent).mockResolvedValue({
      label: '退货退款',
      description: '',
      confidence: 0.8,
      backend: 'sklearn',
    })
    const { api } = mountTraining()
    api.testText.value = '   '
    await api.recognize()
    expect(recognizeIntent).not.toHaveBeenCalled()
    api.testText.value = ' 我想退货 '
    await api.recognize()
    expect(recognizeIntent).toHaveBeenCalledWith(' 我想退货 ')
    expect(api.result.value?.label).toBe('退货退款')
  })

  it('replaces the report with an evaluation', async () => {
    vi.mocked(evaluateIntents).mockResolvedValue({ accuracy: 0.5 })
    const { api } = mountTraining()
    await api.evaluate()
    expect(api.report.value).toEqual({ accuracy: 0.5 })
    expect(api.hasReport.value).toBe(true)
  })
})
