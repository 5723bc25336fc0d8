import { expect, test } from '@playwright/test'
import type { APIRequestContext, Page } from '@playwright/test'

// The sign-in pages and the password-less console entry against the reference service's demo
// accounts. Each test starts signed out in a fresh browser context and changes no data.

const storedToken = (page: Page) => page.evaluate(() => localStorage.getItem('ycy_token'))
const storedRole = (page: Page) => page.evaluate(() => localStorage.getItem('ycy_role'))

async function signInAsAdministrator(page: Page, username: string, password: string) {
  await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder('密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
}

async function signInAsAgent(page: Page, username: string, password: string) {
  await page.getByPlaceholder('账号', { exact: true }).fill(username)
  await page.getByPlaceholder('密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
}

async function apiToken(request: APIRequestContext, username: string, password: string) {
  const answer = await request.post('/api/login', { data: { username, password } })
  expect(answer.ok()).toBeTruthy()
  return (await answer.json()).token as string
}

test('an agent on the administrator page is refused and nothing is stored', async ({ page }) => {
  await page.goto('/admin/login')
  await signInAsAdministrator(page, 'agent1', 'agent123')
  await expect(page.getByRole('alert')).toHaveText('该账号不是管理员')
  await expect(page).toHaveURL(/\/admin\/login$/)
  expect(await storedToken(page)).toBeNull()
  expect(await storedRole(page)).toBeNull()
})

test('a wrong password shows the service refusal in the error line', async ({ page }) => {
  await page.goto('/admin/login')
  await signInAsAdministrator(page, 'admin', 'not-the-password')
  await expect(page.getByRole('alert')).toHaveText('账号或密码错误')
  expect(await storedToken(page)).toBeNull()
  await expect(page.getByPlaceholder('管理员账号')).toHaveValue('admin')
})

test('an administrator signing in on the agent page lands in the workbench', async ({ page }) => {
  await page.goto('/agent/login')
  await signInAsAgent(page, 'admin', 'admin123')
  await expect(page).toHaveURL(/\/agent$/)
  expect(await storedRole(page)).toBe('admin')
  expect(await storedToken(page)).not.toBeNull()
})

test('the operator signing in on the agent page ends on the dashboard', async ({ page }) => {
  await page.goto('/agent/login')
  await signInAsAgent(page, 'super', 'super123')
  await expect(page).toHaveURL(/\/admin\/dashboard$/)
  expect(await storedRole(page)).toBe('superadmin')
})

test('the redirect parameter is honoured after sign-in', async ({ page }) => {
  // The guard sends a signed-out visitor of a console page to sign-in with `redirect` set.
  await page.goto('/admin/bi')
  await expect(page).toHaveURL(/\/admin\/login\?redirect=(%2F|\/)admin(%2F|\/)bi$/)
  await signInAsAdministrator(page, 'admin', 'admin123')
  await expect(page).toHaveURL(/\/admin\/bi$/)

  await page.evaluate(() => localStorage.clear())
  await page.goto('/agent/login?redirect=/agent')
  await signInAsAgent(page, 'agent1', 'agent123')
  await expect(page).toHaveURL(/\/agent$/)
})

test('the password-less entry signs in with a valid token', async ({ page, request }) => {
  const token = await apiToken(request, 'admin', 'admin123')
  await page.goto('/admin/login#token=' + encodeURIComponent(token))
  await expect(page).toHaveURL(/\/admin\/dashboard$/)
  expect(await storedToken(page)).toBe(token)
  expect(await storedRole(page)).toBe('admin')
  expect(await page.evaluate(() => localStorage.getItem('ycy_nickname'))).toBe('演示管理员')
})

test('the password-less entry with a broken token leaves the user signed out', async ({ page }) => {
  await page.goto('/admin/login#token=broken-token&x=1')
  // The service answers 401, so the token is dropped and the sign-in page is loaded again.
  await expect(page).toHaveURL(/\/admin\/login$/)
  // The reload may still be under way: a read that meets it is simply read again.
  await expect.poll(() => storedToken(page).catch(() => 'reloading')).toBeNull()
  await expect(page.getByRole('button', { name: '登 录' })).toBeEnabled()
})

test('the password-less entry refuses an agent token', async ({ page, request }) => {
  const token = await apiToken(request, 'agent2', 'agent123')
  await page.goto('/admin/login#token=' + token)
  await expect(page.getByRole('alert')).toHaveText('免密登录失效，请手动登录')
  expect(await storedToken(page)).toBeNull()
  await expect(page).toHaveURL(/\/admin\/login$/)
})

test('a 401 on a console page loads the administrator sign-in page', async ({ page }) => {
  await page.goto('/admin/login')
  await page.evaluate(() => {
    localStorage.setItem('ycy_token', 'expired-or-unknown')
    localStorage.setItem('ycy_role', 'admin')
  })
  await page.goto('/admin/dashboard')
  await expect(page).toHaveURL(/\/admin\/login$/)
  await expect.poll(() => storedToken(page)).toBeNull()
  expect(await storedRole(page)).toBeNull()
})
