import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'

vi.mock('../../api/analytics', () => ({
  fetchOverview: vi.fn(),
  fetchPlatformOverview: vi.fn(),
  listSuggestions: vi.fn(),
  applySuggestion: vi.fn(),
  ignoreSuggestion: vi.fn(),
}))

import {
  applySuggestion,
  fetchOverview,
  fetchPlatformOverview,
  ignoreSuggestion,
  listSuggestions,
} from '../../api/analytics'
import type { OverviewAnswer, Suggestion } from '../../api/analytics'
import { HttpError } from '../../app/http'
import { overviewFrom } from '../../composables/dashboard/useDashboard'
import Dashboard from '../Dashboard.vue'

function suggestion(id: number): Suggestion {
  return {
    id,
    question: `问题${id}`,
    frequency: id * 2,
    suggestion: `建议${id}`,
    status: 'pending',
  }
}

function tenantAnswer(totalSessions: number): OverviewAnswer {
  return {
    summary: { total_sessions: totalSessions, ai_rate: 80, rated_count: 3 },
    hourly: Array.from({ length: 24 }, (_, h) => ({ hour: `${h}:00`, sessions: h % 3 })),
    daily: [
      { date: '12-15', sessions: 4, ai_rate: 50 },
      { date: '12-16', sessions: 0, ai_rate: 0 },
    ],
    rating_dist: [
      { star: 5, count: 2 },
      { star: 4, count: 1 },
    ],
    sources: [{ name: 'web', value: 4 }],
  }
}

/** A promise the test settles by hand, to finish loads in any order. */
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (err: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

async function showDashboard(role: string) {
  localStorage.setItem('ycy_role', role)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/admin/dashboard', component: Dashboard },
      { path: '/admin/suggestions', component: { template: '<p>all</p>' } },
    ],
  })
  await router.push('/admin/dashboard')
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] } })
  await flushPromises()
  return { wrapper, router }
}

function figureValue(wrapper: Awaited<ReturnType<typeof showDashboard>>['wrapper'], label: string) {
  const card = wrapper.findAll('.figure').find((c) => c.get('.figure-label').text() === label)
  return card?.get('.figure-value').text()
}

beforeEach(() => {
  localStorage.clear()
  vi.mocked(fetchOverview).mockReset().mockResolvedValue(tenantAnswer(12))
  vi.mocked(fetchPlatformOverview)
    .mockReset()
    .mockResolvedValue({
      summary: { companies: 2 },
      company_ranking: Array.from({ length: 10 }, (_, i) => ({
        company_id: i + 1,
        name: `租户${i + 1}`,
        plan: i === 0 ? 'gold' : 'pro',
        sessions: 10 - i,
        ai_rate: 50,
        avg_rating: 4,
      })),
    })
  vi.mocked(listSuggestions).mockReset().mockResolvedValue([])
  vi.mocked(applySuggestion).mockReset().mockResolvedValue({})
  vi.mocked(ignoreSuggestion).mockReset().mockResolvedValue({})
})

afterEach(() => {
  vi.useRealTimers()
})

describe('overview record', () => {
  it('keeps defaults for missing or null fields and numbers the days', () => {
    const record = overviewFrom({
      summary: null,
      hourly: null,
      daily: [{ date: 'a', sessions: 1, ai_rate: 2 }],
    })
    expect(record).toEqual({
      summary: {},
      hourly: [],
      daily: [{ date: 'a', sessions: 1, ai_rate: 2, position: 0 }],
      rating_dist: [],
      sources: [],
      company_ranking: [],
    })
  })
})

describe('Dashboard, tenant view', () => {
  it('loads the overview for 7 days with the pending suggestions and shows both', async () => {
    vi.mocked(listSuggestions).mockResolvedValue([1, 2, 3, 4, 5, 6, 7].map(suggestion))
    const { wrapper } = await showDashboard('admin')

    expect(wrapper.get('h1').text()).toBe('实时数据看板')
    expect(fetchOverview).toHaveBeenCalledWith(7)
    expect(listSuggestions).toHaveBeenCalledWith('pending')
    expect(fetchPlatformOverview).not.toHaveBeenCalled()
    expect(figureValue(wrapper, '咨询量')).toBe('12')
    expect(figureValue(wrapper, '转人工率')).toBe('0%')
    expect(wrapper.text()).toContain('满意度分布（3 人评价）')
    expect(wrapper.text()).toContain('咨询来源分布')
    expect(wrapper.findAll('.hourly-line circle')).toHaveLength(24)
    expect(wrapper.findAll('.bar').map((bar) => bar.attributes('style'))).toEqual([
      'height: 180px;',
      'height: 6px;',
    ])
    expect(wrapper.findAll('.column')[0].attributes('title')).toBe('12-15 会话4 AI率50%')

    const rows = wrapper.findAll('.suggestion-card tbody tr')
    expect(rows.map((row) => row.find('td').text())).toEqual([
      '问题1',
      '问题2',
      '问题3',
      '问题4',
      '问题5',
    ])
    expect(wrapper.get('.see-all').attributes('href')).toBe('/admin/suggestions')
  })

  it('draws no line for an empty hourly list and shows the empty suggestion row', async () => {
    vi.mocked(fetchOverview).mockResolvedValue({ summary: {} })
    const { wrapper } = await showDashboard('admin')
    expect(wrapper.find('polyline').exists()).toBe(false)
    expect(wrapper.findAll('circle')).toHaveLength(0)
    expect(wrapper.find('.markers').exists()).toBe(false)
    expect(figureValue(wrapper, 'AI 解决率')).toBe('100%')
    expect(wrapper.get('.suggestion-card td.empty').text()).toBe(
      '暂无建议，系统每日自动分析未解决问题生成建议',
    )
  })

  it('reloads at once for a new range and names the range on cards and chart', async () => {
    const { wrapper } = await showDashboard('admin')
    await wrapper.get('select').setValue('30')
    await flushPromises()
    expect(fetchOverview).toHaveBeenLastCalledWith(30)
    expect(wrapper.text()).toContain('近 30 天会话量与 AI 解决率')
    expect(wrapper.findAll('.figure-note')[0].text()).toBe('近 30 天')
  })

  it('keeps the newest request’s figures when an older load finishes later', async () => {
    const loads = [deferred<OverviewAnswer>(), deferred<OverviewAnswer>()]
    vi.mocked(fetchOverview)
      .mockReturnValueOnce(loads[0].promise)
      .mockReturnValueOnce(loads[1].promise)
    const { wrapper } = await showDashboard('admin')
    await wrapper.get('select').setValue('30')

    loads[1].resolve(tenantAnswer(300))
    await flushPromises()
    expect(figureValue(wrapper, '咨询量')).toBe('300')
    loads[0].resolve(tenantAnswer(7))
    await flushPromises()
    expect(figureValue(wrapper, '咨询量')).toBe('300')
  })

  it('keeps what is shown when a load fails', async () => {
    const { wrapper } = await showDashboard('admin')
    vi.mocked(listSuggestions).mockRejectedValue(new HttpError('boom', 500))
    vi.mocked(fetchOverview).mockResolvedValue(tenantAnswer(99))
    await wrapper.get('button.btn-ghost').trigger('click')
    await flushPromises()
    expect(figureValue(wrapper, '咨询量')).toBe('12')
  })

  it('reloads every 60 s while shown and stops when the page is left', async () => {
    vi.useFakeTimers()
    const { router } = await showDashboard('admin')
    expect(fetchOverview).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(fetchOverview).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(fetchOverview).toHaveBeenCalledTimes(3)

    await router.push('/admin/suggestions')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(5 * 60_000)
    expect(fetchOverview).toHaveBeenCalledTimes(3)
  })

  it('应用 applies, reloads and tells the user; 忽略 ignores and reloads', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(listSuggestions).mockResolvedValue([suggestion(1), suggestion(2)])
    const { wrapper } = await showDashboard('admin')

    const [apply, ignore] = wrapper.findAll('.suggestion-card tbody tr')[0].findAll('button')
    await apply.trigger('click')
    await flushPromises()
    expect(applySuggestion).toHaveBeenCalledWith(1)
    expect(alert).toHaveBeenCalledWith('已应用：自动写入知识库')
    expect(fetchOverview).toHaveBeenCalledTimes(2)

    await ignore.trigger('click')
    await flushPromises()
    expect(ignoreSuggestion).toHaveBeenCalledWith(1)
    expect(fetchOverview).toHaveBeenCalledTimes(3)
  })

  it('a failed apply shows nothing and does not reload', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(listSuggestions).mockResolvedValue([suggestion(1)])
    vi.mocked(applySuggestion).mockRejectedValue(new HttpError('已处理', 400))
    const { wrapper } = await showDashboard('admin')
    await wrapper.get('.suggestion-card tbody button').trigger('click')
    await flushPromises()
    expect(alert).not.toHaveBeenCalled()
    expect(fetchOverview).toHaveBeenCalledTimes(1)
  })
})

describe('Dashboard, platform view', () => {
  it('asks for platform figures only, ranks the first eight tenants with plan badges', async () => {
    const { wrapper } = await showDashboard('superadmin')
    expect(wrapper.get('h1').text()).toBe('平台运营总览')
    expect(fetchPlatformOverview).toHaveBeenCalledWith(7)
    expect(fetchOverview).not.toHaveBeenCalled()
    expect(listSuggestions).not.toHaveBeenCalled()

    expect(figureValue(wrapper, '租户数')).toBe('2')
    expect(wrapper.text()).toContain('平台满意度分布（0 人评价）')
    expect(wrapper.text()).toContain('租户活跃排行（近 7 天）')
    const names = wrapper.findAll('.tenant-name').map((name) => name.text())
    expect(names).toEqual(['租户1', '租户2', '租户3', '租户4', '租户5', '租户6', '租户7', '租户8'])
    expect(
      wrapper
        .findAll('.plan-badge')
        .map((badge) => badge.text())
        .slice(0, 2),
    ).toEqual(['gold', '专业'])
    expect(wrapper.find('.suggestion-card td.empty').exists()).toBe(true)
  })
})
