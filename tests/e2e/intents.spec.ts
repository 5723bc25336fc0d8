import { expect, test } from '@playwright/test'
import type { Page } from '@playwright/test'

// The intents page against the real service, as the administrator of 青禾教育 (a demo company
// no other spec trains): import the education template, train, follow the task to its end and
// try a sentence.

async function signIn(page: Page, username: string, password: string) {
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder('密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
}

test('an administrator imports a template, trains, and the model recognises a sentence', async ({
  page,
}) => {
  test.setTimeout(90_000)
  await signIn(page, 'admin3', 'admin123')
  await page.goto('/admin/intents')
  await expect(page.getByRole('heading', { name: '意图识别（BERT+CRF）' })).toBeVisible()
  await expect(page.getByText('当前后端：内置词典兜底')).toBeVisible()

  const card = page.locator('.template-card').filter({ hasText: '教育培训' })
  await expect(card.getByText('8 个意图 · 80 条示例样本')).toBeVisible()
  await expect(card.getByText('待导入')).toBeVisible()

  const dialogs: string[] = []
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    void d.accept()
  })
  await card.getByRole('button', { name: '一键导入教育培训' }).click()
  await expect(card.getByText('训练即可生效')).toBeVisible()
  expect(dialogs[0]).toBe('导入「教育培训」行业模板？将新增 8 个意图分类及 80 条示例样本。')
  expect(dialogs[1]).toContain('新增 8 个意图、80 条样本')
  await expect(page.getByRole('button', { name: /课程咨询\s*10/ })).toBeVisible()

  // Only the kinds this server can train are offered.
  await expect(page.getByLabel('模型类型').getByRole('option')).toHaveText(['TF-IDF+LR（轻量）'])

  await page.getByRole('button', { name: '训练模型' }).click()
  await expect(page.getByRole('button', { name: '训练中...' })).toBeDisabled()
  await expect(page.getByRole('status').filter({ hasText: '训练完成' })).toBeVisible({
    timeout: 30_000,
  })
  // The report itself, read for people: no task record, no JSON.
  const report = page.getByRole('region', { name: '训练/评估报告' })
  await expect(report.getByText('准确率')).toBeVisible()
  await expect(report.getByRole('cell', { name: '报名缴费' })).toBeVisible()
  await expect(report.getByText('最易混淆的意图')).toBeVisible()
  await expect(report).not.toContainText('progress')
  await expect(report).not.toContainText('{')
  await expect(page.getByText('当前后端：TF-IDF+LR(轻量)')).toBeVisible()

  await page.getByLabel('测试语句').fill('想报名你们的课程，学费多少')
  await page.getByLabel('测试语句').press('Enter')
  const result = page.getByRole('status').filter({ hasText: '置信度' })
  await expect(result).toContainText('意图：报名缴费')
  await expect(result).toContainText('后端 sklearn')
})
