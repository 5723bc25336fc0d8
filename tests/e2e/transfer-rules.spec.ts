import { expect, test } from '@playwright/test'
import type { Page } from '@playwright/test'
import { DEMO_CHAT_PATH, visitorPage } from './conversationFlow'

// The transfer-rules page against the real service. A visitor whose message trips a rule is
// handed to a human and the demo company's administrator reads the hand-over in the audit log;
// rules are added and changed as the administrator of 云帆电商, whose rules no other spec touches.

async function signIn(page: Page, username: string, password: string) {
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder('密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
}

test('an angry visitor is handed to a human and the log shows the rule and the snapshot', async ({
  browser,
  page,
}) => {
  test.setTimeout(90_000)
  const visitor = await visitorPage(browser)
  await visitor.goto(DEMO_CHAT_PATH)
  await visitor.getByPlaceholder('请输入您的问题').fill('我要投诉你们，气死我了')
  await visitor.getByRole('button', { name: '发送' }).click()
  await expect(visitor.getByText('已为您转接人工客服，请稍候...')).toBeVisible()
  const sessionId = await visitor.evaluate(() => localStorage.getItem('ycy_session_id') ?? '')
  expect(sessionId).not.toBe('')

  await signIn(page, 'admin', 'admin123')
  await page.goto('/admin/transfer-rules')
  await expect(page.getByRole('heading', { name: '自动转人工合规' })).toBeVisible()
  await expect(page.getByText('负面情绪与投诉').first()).toBeVisible()
  await expect(page.getByText('内置').first()).toBeVisible()

  const row = page.getByRole('row').filter({ hasText: sessionId })
  await expect(row.getByText('负面情绪', { exact: true })).toBeVisible()
  await expect(row).toContainText('负面情绪与投诉')
  await expect(row).toContainText('命中:投诉,气死')
  await row.getByRole('button', { name: '查看' }).click()
  const snapshot = page.getByLabel('会话 ' + sessionId + ' 的上下文快照')
  await expect(snapshot).toContainText('我要投诉你们，气死我了')
  await expect(row.getByRole('button', { name: '收起' })).toBeVisible()
})

test('the bot stops typing once a rule hands the visitor to a human', async ({ browser }) => {
  const visitor = await visitorPage(browser)
  await visitor.goto(DEMO_CHAT_PATH)
  await visitor.getByPlaceholder('请输入您的问题').fill('转人工')
  await visitor.getByRole('button', { name: '发送' }).click()
  await expect(visitor.getByText('已为您转接人工客服，请稍候...')).toBeVisible()
  await expect(visitor.getByLabel('typing')).toHaveCount(0)
})

test('an administrator adds, switches and deletes a rule of their own', async ({ page }) => {
  await signIn(page, 'admin2', 'admin123')
  await page.goto('/admin/transfer-rules')
  await expect(page.getByRole('heading', { name: '自动转人工合规' })).toBeVisible()
  const builtin = page.getByRole('row').filter({ hasText: '负面情绪与投诉' })
  await expect(builtin.getByText('内置')).toBeVisible()
  await expect(builtin.getByRole('button', { name: '删除' })).toHaveCount(0)

  // The trial runs the rules visitors meet.
  await page.getByLabel('测试话术').fill('你们这服务太差了我很生气！！！')
  await page.getByRole('button', { name: '测试' }).click()
  await expect(page.getByRole('status')).toContainText(
    '结果：触发转人工（负面情绪触发，命中 太差、很生气）',
  )
  await page.getByLabel('测试话术').fill('请问营业时间')
  await page.getByLabel('测试话术').press('Enter')
  await expect(page.getByRole('status')).toContainText('结果：不触发')

  await page.getByRole('button', { name: '新增规则' }).click()
  const dialog = page.getByRole('dialog', { name: '新增规则' })
  await expect(dialog.getByRole('button', { name: '保存' })).toBeDisabled()
  await dialog.getByPlaceholder('如：投诉话术、情绪激动、安全紧急').fill('账户被盗')
  await dialog.getByText('紧急安全场景').click()
  await dialog.getByPlaceholder('如：投诉,太差,垃圾').fill('盗号，账号被盗,, ')
  await expect(dialog.locator('.chip')).toHaveText(['盗号', '账号被盗'])
  await dialog.getByPlaceholder('如 100').fill('8')
  await dialog.getByRole('button', { name: '保存' }).click()
  await expect(dialog).toBeHidden()

  const row = page.getByRole('row').filter({ hasText: '账户被盗' })
  await expect(row.getByText('紧急安全场景')).toBeVisible()
  await expect(row.getByText('启用')).toBeVisible()
  await row.getByRole('button', { name: '停用' }).click()
  await expect(row.getByText('停用', { exact: true }).first()).toBeVisible()
  await expect(row.getByRole('button', { name: '启用' })).toBeVisible()

  page.once('dialog', (d) => {
    expect(d.message()).toBe('删除规则「账户被盗」？')
    void d.accept()
  })
  await row.getByRole('button', { name: '删除' }).click()
  await expect(page.getByRole('row').filter({ hasText: '账户被盗' })).toHaveCount(0)
})
