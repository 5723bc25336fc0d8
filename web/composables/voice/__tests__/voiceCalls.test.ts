import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { exportFileName, formatDuration, scoreColor, shortStart, stateLook } from '../voiceLabels'

vi.mock('../../../api/voice', () => ({
  listCalls: vi.fn(async () => []),
  callStats: vi.fn(async () => ({
    total: 0,
    inbound: 0,
    outbound: 0,
    bridge_agent: 0,
    avg_duration_sec: 0,
  })),
  getCall: vi.fn(),
  listAgents: vi.fn(async () => []),
  gatewayName: vi.fn(async () => 'mock'),
  createCall: vi.fn(),
  appendTranscript: vi.fn(),
  acceptCall: vi.fn(),
  finishCall: vi.fn(async () => ({})),
  reanalyzeCall: vi.fn(async () => ({})),
  mockCall: vi.fn(),
  mockSpeak: vi.fn(),
  exportCalls: vi.fn(),
}))

import * as api from '../../../api/voice'
import { POLL_MS, useVoiceCalls } from '../useVoiceCalls'

describe('voice-call labels', () => {
  it.each([
    [0, '—'],
    [null, '—'],
    [59, '0分59秒'],
    [125, '2分5秒'],
  ])('duration %s shows %s', (seconds, shown) => {
    expect(formatDuration(seconds)).toBe(shown)
  })

  it.each([
    [85, '#16a34a'],
    [84, '#d97706'],
    [60, '#d97706'],
    [59, '#dc2626'],
    [null, undefined],
  ])('score %s is coloured %s', (score, colour) => {
    expect(scoreColor(score)).toBe(colour)
  })

  it('cuts the start time and names the export file', () => {
    expect(shortStart('2026-05-01T08:30:00')).toBe('05-01 08:30')
    expect(exportFileName('', '')).toBe('voice_calls_all_all.csv')
    expect(exportFileName('2026-05-01', '')).toBe('voice_calls_2026-05-01_all.csv')
    expect(stateLook('bridge_agent').label).toBe('转人工')
    expect(stateLook('')).toEqual({ label: '—', cls: 'tag-plain' })
  })
})

describe('useVoiceCalls polling', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.clearAllMocks()
  })
  afterEach(() => vi.useRealTimers())

  const call = (status: string) => ({ id: 4, channel: '呼入', status })

  it('opening a call under analysis polls until the check ends, then reloads the list', async () => {
    vi.mocked(api.getCall)
      .mockResolvedValueOnce(call('分析中'))
      .mockResolvedValueOnce(call('分析中'))
      .mockResolvedValueOnce(call('已完成'))
    const v = useVoiceCalls()
    await v.open(4)
    expect(v.isPolling()).toBe(true)
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(v.current.value?.status).toBe('分析中')
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(v.current.value?.status).toBe('已完成')
    expect(v.isPolling()).toBe(false)
    expect(api.listCalls).toHaveBeenCalledTimes(1)
  })

  it('closing the dialog stops polling; a failed poll keeps the timer', async () => {
    vi.mocked(api.getCall)
      .mockResolvedValueOnce(call('分析中'))
      .mockRejectedValueOnce(new Error('x'))
    const v = useVoiceCalls()
    await v.open(4)
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(v.isPolling()).toBe(true)
    v.close()
    expect(v.isPolling()).toBe(false)
    expect(v.current.value).toBeNull()
  })

  it.each([
    ['the check still runs', '分析中', true, 1],
    ['the check already ended', '已完成', false, 2],
  ])('finishing a call when %s', async (_, after, polling, listLoads) => {
    vi.mocked(api.getCall).mockResolvedValue(call(after))
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const v = useVoiceCalls()
    await v.finish(4)
    expect(v.current.value?.status).toBe(after)
    expect(v.isPolling()).toBe(polling)
    // An ended check refreshes the list at once: the list loaded before it ended.
    expect(api.listCalls).toHaveBeenCalledTimes(listLoads)
    v.close()
  })

  it('a live call is not polled, and finishing asks first', async () => {
    vi.mocked(api.getCall).mockResolvedValue(call('进行中'))
    const v = useVoiceCalls()
    await v.open(4)
    expect(v.isPolling()).toBe(false)
    vi.spyOn(window, 'confirm').mockReturnValue(false)
    await v.finish(4)
    expect(api.finishCall).not.toHaveBeenCalled()
  })
})
