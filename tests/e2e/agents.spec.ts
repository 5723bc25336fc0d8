import AxeBuilder from '@axe-core/playwright'
import { expect, test } from '@playwright/test'
import type { Page } from '@playwright/test'

// 坐席管理 against the reference service: an administrator of the demo company creates an agent
// of its own (never touching the shared demo accounts), the agent signs in and works, and
// disabling the account signs the open workbench out.

async function signInAsAdministrator(page: Page): Promise<void> {
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill('admin')
  await page.getByPlaceholder('密码').fill('admin123')
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
}

test('an agent created here signs in, and disabling it signs its workbench out', async ({
  page,
  browser,
}) => {
  const username = `e2e_agent_${Date.now()}`
  await signInAsAdministrator(page)
  await page.goto('/admin/agents')
  await expect(page.getByRole('heading', { name: '坐席管理' })).toBeVisible()
  await expect(page.getByText(/套餐坐席上限：\d+ 个/)).toBeVisible()

  await page.getByRole('button', { name: '添加坐席' }).click()
  const dialog = page.getByRole('dialog', { name: '添加坐席' })
  await dialog.getByPlaceholder('账号（登录名）').fill(username)
  await dialog.getByPlaceholder('初始密码（至少 6 位）').fill('12345')
  await expect(dialog.getByRole('button', { name: '创建' })).toBeDisabled()
  await dialog.getByPlaceholder('初始密码（至少 6 位）').fill('secret1')
  await dialog.getByPlaceholder('昵称（客户看到的客服名）').fill('测试坐席')
  await dialog.getByRole('button', { name: '创建' }).click()
  await expect(dialog).toHaveCount(0)
  const row = page.getByRole('row').filter({ hasText: username })
  await expect(row).toContainText('测试坐席')
  await expect(row).toContainText('离线')

  const accessibility = await new AxeBuilder({ page }).include('main').analyze()
  expect(
    accessibility.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical'),
  ).toEqual([])

  const agentContext = await browser.newContext()
  const agentPage = await agentContext.newPage()
  await agentPage.goto('/agent/login')
  await agentPage.getByPlaceholder('账号', { exact: true }).fill(username)
  await agentPage.getByPlaceholder('密码').fill('secret1')
  await agentPage.getByRole('button', { name: '登 录' }).click()
  await agentPage.waitForURL('**/agent')
  await expect(agentPage.getByText('排队中', { exact: false }).first()).toBeVisible()

  await page.reload()
  await expect(row).toContainText('在线')
  await expect(row).not.toContainText(/最后登录\s*-/)
  // The switch's name starts with the text it shows, as speech control users say it.
  await row.getByRole('switch', { name: '启用 坐席 测试坐席', checked: true }).click()
  await expect(row.getByRole('switch', { name: '停用 坐席 测试坐席' })).toHaveText('停用')
  await expect(row.getByRole('switch', { name: '停用 坐席 测试坐席' })).not.toBeChecked()

  await agentPage.waitForURL('**/agent/login', { timeout: 15_000 })
  await agentContext.close()
})
