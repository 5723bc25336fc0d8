import AxeBuilder from '@axe-core/playwright'
import { expect, test } from '@playwright/test'

// 工单管理 against the reference service: a ticket of its own is created, accepted and resolved
// with notes, and its history shows each step.

test('a ticket moves to 处理中 and 已解决 with notes, and its history shows each step', async ({
  page,
}) => {
  const title = `打印机无法连接 ${Date.now()}`
  await page.goto('/admin/login')
  await page.getByPlaceholder('管理员账号').fill('admin')
  await page.getByPlaceholder('密码').fill('admin123')
  await page.getByRole('button', { name: '登 录' }).click()
  await page.waitForURL('**/admin/dashboard')
  await page.goto('/admin/tickets')
  await expect(page.getByRole('heading', { name: '工单管理' })).toBeVisible()

  await page.getByRole('button', { name: '新建工单' }).click()
  const create = page.getByRole('dialog', { name: '新建工单' })
  await create.getByPlaceholder('工单标题（必填）').fill(title)
  await create.getByPlaceholder('客户名称').fill('王女士')
  await create.getByRole('combobox').selectOption('high')
  await create.getByRole('button', { name: '创建' }).click()
  await expect(create).toHaveCount(0)

  const row = page.getByRole('row').filter({ hasText: title })
  await expect(row).toContainText('待处理')
  await expect(row).toContainText('高')

  const notes = ['已电话联系客户', '远程重装驱动后恢复']
  page.on('dialog', (d) => void d.accept(notes.shift()))
  await row.getByRole('button', { name: '受理' }).click()
  await expect(row).toContainText('处理中')
  await row.getByRole('button', { name: '解决' }).click()
  await expect(row).toContainText('已解决')

  const accessibility = await new AxeBuilder({ page }).include('main').analyze()
  expect(
    accessibility.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical'),
  ).toEqual([])

  await row.getByRole('button', { name: title }).click()
  const detail = page.getByRole('dialog', { name: /^工单 #\d+$/ })
  const history = detail.getByRole('listitem')
  await expect(history).toHaveCount(4)
  await expect(history.nth(0)).toContainText('创建')
  await expect(history.nth(1)).toContainText('分配')
  await expect(history.nth(2)).toContainText('更新')
  await expect(history.nth(2)).toContainText('— 已电话联系客户')
  await expect(history.nth(3)).toContainText('解决')
  await expect(history.nth(3)).toContainText('— 远程重装驱动后恢复')
})
