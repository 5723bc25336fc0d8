import { expect, test } from '@playwright/test'
import type { Page, Response } from '@playwright/test'

// The dashboard against the reference service's demo data. The page must show exactly what
// the service computed, so each test captures the answer the page itself received and
// compares the screen with it, after checking that the demo data is worth looking at.

interface Summary {
  [field: string]: number | null | undefined
}

interface Overview {
  summary: Summary
  hourly: { hour: string; sessions: number }[]
  daily: { date: string; sessions: number; ai_rate: number }[]
  rating_dist: { star: number; count: number }[]
  sources?: { name: string; value: number }[]
  company_ranking?: { name: string; plan: string; sessions: number }[]
}

interface Suggestion {
  id: number | string
  question: string
  frequency: number
}

function answerTo(page: Page, path: string): Promise<Response> {
  return page.waitForResponse((r) => new URL(r.url()).pathname === path && r.ok())
}

/** Signs in on the console's sign-in page; `answers` are awaited for the dashboard's first load. */
async function signIn(page: Page, username: string, password: string, answers: string[]) {
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder('密码').fill(password)
  const pending = answers.map((path) => answerTo(page, path))
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
  return Promise.all(pending.map(async (answer) => (await answer).json()))
}

function listOf<T>(answer: T[] | { items?: T[] } | null): T[] {
  return Array.isArray(answer) ? answer : (answer?.items ?? [])
}

const card = (page: Page, label: string) =>
  page.locator('.figure').filter({ has: page.locator('.figure-label', { hasText: label }) })

async function expectCard(page: Page, label: string, value: string, note: string) {
  await expect(card(page, label).locator('.figure-value'), label).toHaveText(value)
  await expect(card(page, label).locator('.figure-note'), label).toHaveText(note)
}

const n = (value: number | null | undefined) => String(value ?? 0)

function ratingTotal(overview: Overview): number {
  return overview.rating_dist.reduce((sum, bucket) => sum + (bucket.count ?? 0), 0)
}

test('an administrator sees the tenant view with the figures the service computed', async ({
  page,
}) => {
  const [overview, suggestionAnswer] = (await signIn(page, 'admin', 'admin123', [
    '/api/analytics/overview',
    '/api/analytics/suggestions',
  ])) as [Overview, Suggestion[] | { items: Suggestion[] }]
  const s = overview.summary

  // The demo data holds a history worth showing.
  expect(s.total_sessions).toBeGreaterThan(0)
  expect(overview.hourly).toHaveLength(24)
  expect(overview.daily).toHaveLength(7)
  expect(overview.rating_dist.map((b) => b.star).sort()).toEqual([1, 2, 3, 4, 5])
  expect(overview.sources?.length).toBeGreaterThan(1)

  await expect(page.getByRole('heading', { level: 1, name: '实时数据看板' })).toBeVisible()
  await expect(page.getByRole('navigation', { name: '菜单分组' }).getByRole('button')).toHaveCount(
    4,
  )
  await expectCard(page, '咨询量', n(s.total_sessions), '近 7 天')
  await expectCard(page, 'AI 解决率', String(s.ai_rate ?? 100) + '%', '已结束会话')
  await expectCard(page, '转人工率', n(s.transfer_rate) + '%', '人工介入')
  await expectCard(page, '平均满意度', n(s.avg_rating), n(s.rated_count) + ' 人评价')
  await expectCard(page, '实时在线会话', n(s.online_sessions), 'AI+人工')
  await expectCard(page, '未解决问题', n(s.miss_count), '知识条目 ' + n(s.kb_count))

  await expect(page.getByText(`满意度分布（${ratingTotal(overview)} 人评价）`)).toBeVisible()
  await expect(page.locator('.hourly-line circle')).toHaveCount(24)
  await expect(page.locator('.daily-bars .column')).toHaveCount(7)
  const first = overview.daily[0]
  await expect(page.locator('.daily-bars .column').first()).toHaveAttribute(
    'title',
    `${first.date} 会话${first.sessions} AI率${first.ai_rate}%`,
  )
  await expect(
    page.locator('.bar-label').filter({ hasText: overview.sources![0].name }),
  ).toBeVisible()

  const pending = listOf(suggestionAnswer).slice(0, 5)
  const rows = page.locator('.suggestion-card tbody tr')
  if (pending.length === 0) {
    await expect(rows).toHaveText(['暂无建议，系统每日自动分析未解决问题生成建议'])
  } else {
    await expect(rows.locator('td:first-child')).toHaveText(pending.map((p) => p.question))
  }

  // A new range reloads at once with that range.
  const reload = answerTo(page, '/api/analytics/overview')
  await page.getByLabel('统计范围').selectOption('30')
  const longer = (await (await reload).json()) as Overview
  expect(longer.daily).toHaveLength(30)
  await expect(page.locator('.daily-bars .column')).toHaveCount(30)
  await expectCard(page, '咨询量', n(longer.summary.total_sessions), '近 30 天')
})

test('the operator sees the platform view and no suggestion request is made', async ({ page }) => {
  const suggestionCalls: string[] = []
  page.on('request', (request) => {
    if (request.url().includes('/api/analytics/suggestions')) suggestionCalls.push(request.url())
  })
  const [overview] = (await signIn(page, 'super', 'super123', ['/api/analytics/platform'])) as [
    Overview,
  ]
  const s = overview.summary
  expect(s.companies).toBeGreaterThanOrEqual(2)
  expect(overview.company_ranking?.length).toBeGreaterThanOrEqual(2)

  await expect(page.getByRole('heading', { level: 1, name: '平台运营总览' })).toBeVisible()
  await expect(page.getByRole('navigation', { name: '菜单分组' }).getByRole('button')).toHaveCount(
    5,
  )
  await expectCard(page, '租户数', n(s.companies), '启用 ' + n(s.active_companies))
  await expectCard(page, '平台咨询量', n(s.total_sessions), '近 7 天')
  await expectCard(page, 'AI 解决率', String(s.ai_rate ?? 100) + '%', '已结束会话')
  await expectCard(page, '总消息量', n(s.total_messages), '全租户累计')
  await expectCard(page, '平均满意度', n(s.avg_rating), '5 分制')
  await expectCard(page, '实时在线会话', n(s.online_sessions), '当前')
  await expect(page.getByText(`平台满意度分布（${ratingTotal(overview)} 人评价）`)).toBeVisible()

  const ranking = overview.company_ranking!.slice(0, 8)
  await expect(page.locator('.tenant-name')).toHaveText(ranking.map((c) => c.name))
  await expect(page.locator('.suggestion-card td.empty')).toHaveText(
    '暂无建议，系统每日自动分析未解决问题生成建议',
  )

  // Listen before clicking: the answer can arrive before the click's promise settles.
  const refreshed = answerTo(page, '/api/analytics/platform')
  await page.getByRole('button', { name: '立即刷新' }).click()
  await refreshed
  expect(suggestionCalls).toEqual([])
})

test('applying a suggestion writes a knowledge entry and removes the suggestion', async ({
  page,
}) => {
  const [overview, suggestionAnswer] = (await signIn(page, 'admin', 'admin123', [
    '/api/analytics/overview',
    '/api/analytics/suggestions',
  ])) as [Overview, Suggestion[] | { items: Suggestion[] }]
  const pending = listOf(suggestionAnswer)
  expect(pending.length, 'the demo data seeds pending suggestions').toBeGreaterThan(0)
  const chosen = pending[0]

  const row = page.locator('.suggestion-card tbody tr').filter({ hasText: chosen.question })
  const alerts: string[] = []
  page.on('dialog', (dialog) => {
    alerts.push(dialog.message())
    void dialog.accept()
  })
  const applied = page.waitForResponse(
    (r) => r.url().endsWith(`/api/analytics/suggestions/${chosen.id}/apply`) && r.ok(),
  )
  const reload = answerTo(page, '/api/analytics/overview')
  await row.getByRole('button', { name: '应用' }).click()
  await applied
  await expect.poll(() => alerts).toEqual(['已应用：自动写入知识库'])

  // Other specs may write knowledge at the same time, so the count only has to grow.
  const after = (await (await reload).json()) as Overview
  expect(after.summary.kb_count ?? 0).toBeGreaterThan(overview.summary.kb_count ?? 0)
  await expect(card(page, '未解决问题').locator('.figure-note')).toHaveText(
    '知识条目 ' + after.summary.kb_count,
  )
  await expect(row).toHaveCount(0)

  const token = await page.evaluate(() => localStorage.getItem('ycy_token'))
  const headers = { Authorization: `Bearer ${token}` }
  const stillPending = listOf<Suggestion>(
    await (
      await page.request.get('/api/analytics/suggestions?status=pending', {
        headers,
      })
    ).json(),
  )
  expect(stillPending.map((p) => p.id)).not.toContain(chosen.id)
  const knowledge = await page.request.get('/api/admin/knowledge', { headers })
  if (knowledge.ok()) {
    const entries = listOf<{ question: string }>(await knowledge.json())
    expect(entries.some((entry) => entry.question.includes(chosen.question))).toBe(true)
  }
})

test('ignoring a suggestion removes it without touching the knowledge base', async ({ page }) => {
  const [, suggestionAnswer] = (await signIn(page, 'admin', 'admin123', [
    '/api/analytics/overview',
    '/api/analytics/suggestions',
  ])) as [Overview, Suggestion[] | { items: Suggestion[] }]
  const pending = listOf(suggestionAnswer)
  test.skip(pending.length === 0, 'no pending suggestion left to ignore')
  const chosen = pending[pending.length > 1 ? 1 : 0]

  const row = page.locator('.suggestion-card tbody tr').filter({ hasText: chosen.question })
  const ignored = page.waitForResponse(
    (r) => r.url().endsWith(`/api/analytics/suggestions/${chosen.id}/ignore`) && r.ok(),
  )
  await row.getByRole('button', { name: '忽略' }).click()
  await ignored
  await expect(row).toHaveCount(0)

  const token = await page.evaluate(() => localStorage.getItem('ycy_token'))
  const headers = { Authorization: `Bearer ${token}` }
  const ignoredList = listOf<Suggestion>(
    await (
      await page.request.get('/api/analytics/suggestions?status=ignored', {
        headers,
      })
    ).json(),
  )
  expect(ignoredList.map((p) => p.id)).toContain(chosen.id)
  const knowledge = await page.request.get('/api/admin/knowledge', { headers })
  if (knowledge.ok()) {
    const entries = listOf<{ question: string }>(await knowledge.json())
    expect(entries.some((entry) => entry.question === chosen.question)).toBe(false)
  }
})
