import { expect, test } from '@playwright/test'
import type { Page } from '@playwright/test'

// The console frame against the reference service's demo data: menu groups per role, page
// tabs, and a platform page typed in by a tenant administrator.

async function signIn(page: Page, username: string, password: string): Promise<void> {
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder('密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
}

const groupColumn = (page: Page) => page.getByRole('navigation', { name: '菜单分组' })
const tabStrip = (page: Page) => page.getByRole('navigation', { name: '已打开的页面' })
const tabTitles = (page: Page) => tabStrip(page).locator('.tab-title')

test('an administrator sees four menu groups, the operator five', async ({ page }) => {
  await signIn(page, 'admin', 'admin123')
  await expect(groupColumn(page).getByRole('button')).toHaveText(['概览', '智能', '运营', '系统'])
  await page.getByRole('button', { name: '退出' }).click()
  await page.waitForURL('**/admin/login')

  await signIn(page, 'super', 'super123')
  await expect(groupColumn(page).getByRole('button')).toHaveText([
    '概览',
    '智能',
    '运营',
    '系统',
    '平台',
  ])
  await groupColumn(page).getByRole('button', { name: '平台' }).click()
  await expect(page.getByRole('link', { name: '租户管理' })).toBeVisible()
})

test('tabs open on navigation, never twice, and close back to the left', async ({ page }) => {
  await signIn(page, 'admin', 'admin123')
  await expect(tabTitles(page)).toHaveText(['数据看板'])
  await expect(tabStrip(page).getByRole('button', { name: '关闭 数据看板' })).toHaveCount(0)

  await groupColumn(page).getByRole('button', { name: '智能' }).click()
  await page.getByRole('link', { name: '知识库' }).click()
  await expect(page).toHaveURL(/\/admin\/knowledge$/)
  await page.getByRole('link', { name: '机器人路由' }).click()
  await expect(page).toHaveURL(/\/admin\/bots$/)
  await page.getByRole('link', { name: '知识库' }).click()
  await expect(page).toHaveURL(/\/admin\/knowledge$/)
  await expect(tabTitles(page)).toHaveText(['数据看板', '知识库', '机器人路由'])
  await expect(page.locator('.top-title')).toHaveText('知识库')

  // Closing a tab that is not the current page does not navigate.
  await tabStrip(page).getByRole('button', { name: '关闭 机器人路由' }).click()
  await expect(tabTitles(page)).toHaveText(['数据看板', '知识库'])
  await expect(page).toHaveURL(/\/admin\/knowledge$/)

  // Closing the current page goes to its left neighbour, here the dashboard.
  await tabStrip(page).getByRole('button', { name: '关闭 知识库' }).click()
  await expect(page).toHaveURL(/\/admin\/dashboard$/)
  await expect(tabTitles(page)).toHaveText(['数据看板'])

  // A tab click returns to its page.
  await groupColumn(page).getByRole('button', { name: '智能' }).click()
  await page.getByRole('link', { name: '流程编辑' }).click()
  await expect(page).toHaveURL(/\/admin\/flows$/)
  await tabStrip(page).getByRole('button', { name: '数据看板', exact: true }).click()
  await expect(page).toHaveURL(/\/admin\/dashboard$/)
})

test('an administrator typing /admin/tenants gets the tab "tenants"; the service refuses platform calls', async ({
  page,
}) => {
  await signIn(page, 'admin', 'admin123')
  // Typing the address loads the front end afresh: the guard admits the role, and since no
  // visible group holds the page the frame starts on the first group.
  await page.goto('/admin/tenants')
  await expect(tabTitles(page)).toHaveText(['数据看板', 'tenants'])
  await expect(page.locator('.top-title')).toHaveText('tenants')
  await expect(page.locator('.item-heading')).toHaveText('总览')
  await expect(groupColumn(page).getByRole('button')).toHaveCount(4)

  const token = await page.evaluate(() => localStorage.getItem('ycy_token'))
  const headers = { Authorization: `Bearer ${token}` }
  for (const path of [
    '/api/analytics/platform?days=7',
    '/api/saas/companies',
    '/api/billing/platform',
  ]) {
    const answer = await page.request.get(path, { headers })
    expect(answer.ok(), `${path} answered ${answer.status()}`).toBe(false)
    expect(answer.status(), path).not.toBe(401)
  }
})

test('on a narrow screen the menu is a panel over a mask', async ({ page }) => {
  await page.setViewportSize({ width: 375, height: 812 })
  await signIn(page, 'admin', 'admin123')
  const menu = page.getByRole('complementary', { name: '控制台菜单' })
  await expect(page.locator('.top-title')).toBeHidden()
  await expect(menu).not.toBeInViewport()

  await page.getByRole('button', { name: '打开菜单' }).click()
  await expect(menu).toBeInViewport()
  await page.locator('.menu-mask').click({ position: { x: 340, y: 400 } })
  await expect(menu).not.toBeInViewport()

  await page.getByRole('button', { name: '打开菜单' }).click()
  await page.getByRole('link', { name: 'BI 智能报表' }).click()
  await expect(page).toHaveURL(/\/admin\/bi$/)
  await expect(menu).not.toBeInViewport()
})
