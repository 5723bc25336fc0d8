import { expect, test } from '@playwright/test'
import type { Page } from '@playwright/test'

// The transfer-rules page against the real service, as the administrator of 云帆电商 (a demo
// company whose rules no other spec changes).

async function signIn(page: Page, username: string, password: string) {
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder('密码').fill(password)
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
}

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
