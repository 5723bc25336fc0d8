import AxeBuilder from '@axe-core/playwright'
import { expect, test } from '@playwright/test'
import type { Page } from '@playwright/test'
import { readFile } from 'node:fs/promises'
import { callApi, signInConsole, tokenOf } from './support/console'

// BI 智能报表 against the reference service's demo data: the figures are the ones the service
// computed, the charts are drawn, a question gets an answer, the export is a CSV file and the
// push test lands in the demo outbox. The push settings the test changes are put back.

interface Report {
  range: { start: string; end: string }
  summary: Record<string, number | null | undefined>
}

const FIGURES = [
  '总会话数',
  '总消息数',
  'AI 解决率',
  '转人工率',
  '平均满意度',
  '未解决问题',
  '工单数',
  '流程运行',
]

function reportAnswer(page: Page, match: (url: URL) => boolean = () => true) {
  return page.waitForResponse((r) => {
    const url = new URL(r.url())
    return url.pathname === '/api/analytics/bi' && r.ok() && match(url)
  })
}

const figure = (page: Page, label: string) =>
  page.locator('.figure').filter({ has: page.locator('.figure-label', { hasText: label }) })

async function expectFiguresAndCharts(page: Page, report: Report) {
  for (const label of FIGURES) await expect(figure(page, label)).toBeVisible()
  await expect(figure(page, '总会话数').locator('.figure-value')).toHaveText(
    String(report.summary.total_sessions ?? 0),
  )
  await expect(figure(page, '工单数').locator('.figure-value')).toHaveText(
    String(report.summary.ticket_count ?? 0),
  )
  await expect(page.getByLabel('报表范围')).toHaveText(
    `${report.range.start} ~ ${report.range.end}`,
  )
  // Every chart that always draws has its canvas.
  for (const name of ['日趋势图', '时段热力图', '会话量趋势预测图', '满意度分布（1-5 星）'])
    await expect(page.getByRole('img', { name }).locator('canvas').first()).toBeVisible()
}

test('the report for 近30天 and for a custom range, a question, the export and the push test', async ({
  page,
  request,
}) => {
  await signInConsole(page, 'admin', 'admin123')
  const first = reportAnswer(page)
  await page.goto('/admin/bi')
  const month = (await (await first).json()) as Report
  expect(month.summary.total_sessions).toBeGreaterThan(0)
  await expect(page.getByRole('button', { name: '近30天' })).toHaveAttribute('aria-pressed', 'true')
  await expectFiguresAndCharts(page, month)

  const accessibility = await new AxeBuilder({ page }).include('main').analyze()
  expect(
    accessibility.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical'),
  ).toEqual([])

  // A custom range: the preset, then a start date of its own.
  const preset = reportAnswer(page)
  await page.getByRole('button', { name: '自定义' }).click()
  await preset
  const custom = reportAnswer(page, (url) => url.searchParams.get('start') === month.range.end)
  await page.getByLabel('开始日期').fill(month.range.end)
  const day = (await (await custom).json()) as Report
  expect(day.range.start).toBe(month.range.end)
  await expectFiguresAndCharts(page, day)

  // A question, answered from the report by the rules (no language model in the suite).
  await page.getByLabel('问题', { exact: true }).fill('今天有多少会话')
  await page.getByRole('button', { name: '问', exact: true }).click()
  await expect(page.getByRole('status').filter({ hasText: '今天（' })).toContainText('个会话')
  await expect(page.getByText('规则摘要（未配置 AI，可追问渠道/高峰/满意度等）')).toBeVisible()

  // The export: a CSV file whose first line is the daily header.
  const download = page.waitForEvent('download')
  await page.getByRole('button', { name: '导出 CSV' }).click()
  const file = await download
  expect(file.suggestedFilename()).toBe(`BI报表_${day.range.start}_${day.range.end}.csv`)
  const text = (await readFile(await file.path())).toString('utf8').replace(/^\uFEFF/, '')
  expect(text.split('\r\n')[0]).toBe(
    '日期,会话数,消息数,AI 解决率(%),转人工率(%),转人工会话,评价数,平均满意度,未命中,工单数,流程运行',
  )

  // The push test, with settings of the test's own, put back afterwards.
  const token = await tokenOf(page)
  const before = await callApi(request, token, 'GET', '/analytics/bi/report-settings')
  const member = `E2eBi${Date.now()}`
  try {
    await page.getByRole('button', { name: '日报推送' }).click()
    const dialog = page.getByRole('dialog', { name: '日报推送（企业微信）' })
    await dialog.getByPlaceholder('如 ZhangSan,LiSi（逗号分隔）').fill(member)
    await dialog.getByRole('combobox').selectOption('0')
    await dialog.getByRole('button', { name: '立即推送测试' }).click()
    await expect(dialog.getByRole('status')).toContainText('推送结果：已推送')
    const outbox = (await callApi(request, token, 'GET', '/admin/outbox?provider=wecom')) as {
      items: { recipient: string; kind: string }[]
    }
    expect(outbox.items.some((i) => i.recipient === member && i.kind === 'report')).toBe(true)
    await dialog.getByRole('button', { name: '关闭' }).click()
    await expect(dialog).toHaveCount(0)
  } finally {
    await callApi(request, token, 'PUT', '/analytics/bi/report-settings', before)
  }
})

function dayAfter(date: string): string {
  const d = new Date(`${date}T12:00:00Z`)
  d.setUTCDate(d.getUTCDate() + 1)
  return d.toISOString().slice(0, 10)
}

test('refused dates say why beside them; 近7天 exports the seven days it shows', async ({
  page,
}) => {
  await signInConsole(page, 'admin', 'admin123')
  const first = reportAnswer(page)
  await page.goto('/admin/bi')
  await first
  const preset = reportAnswer(page)
  await page.getByRole('button', { name: '自定义' }).click()
  const shown = (await (await preset).json()) as Report
  const pill = page.getByLabel('报表范围')
  await expect(pill).toHaveText(`${shown.range.start} ~ ${shown.range.end}`)

  // A start after the end: the service refuses it, the page keeps the report and says why.
  const refused = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/analytics/bi')
  await page.getByLabel('开始日期').fill(dayAfter(shown.range.end))
  expect((await refused).status()).toBe(422)
  const dates = page.locator('.dates')
  await expect(dates.getByRole('alert')).toHaveText('开始日期不能晚于结束日期')
  await expect(pill).toHaveText(`${shown.range.start} ~ ${shown.range.end}`)

  // A quick range clears the reason, and its export holds exactly the days shown.
  const week = reportAnswer(page)
  await page.getByRole('button', { name: '近7天' }).click()
  const report = (await (await week).json()) as Report & {
    daily: { date: string }[]
  }
  await expect(dates.getByRole('alert')).toHaveCount(0)
  expect(report.daily).toHaveLength(7)
  const download = page.waitForEvent('download')
  await page.getByRole('button', { name: '导出 CSV' }).click()
  const file = await download
  expect(file.suggestedFilename()).toBe(`BI报表_${report.range.start}_${report.range.end}.csv`)
  const lines = (await readFile(await file.path())).toString('utf8').split('\r\n')
  const days = lines.filter((l) => /^\d{4}-\d{2}-\d{2},/.test(l)).map((l) => l.slice(0, 10))
  expect(days).toEqual(report.daily.map((d) => d.date))
})

test('the sign-in pages and the dashboard load none of the charting code', async ({ page }) => {
  const scripts: string[] = []
  page.on('request', (r) => {
    if (r.resourceType() === 'script') scripts.push(new URL(r.url()).pathname)
  })
  await signInConsole(page, 'admin', 'admin123')
  await page.goto('/agent/login')
  await page.waitForLoadState('networkidle')
  expect(scripts.filter((s) => /echarts|BIReport/.test(s))).toEqual([])
})
