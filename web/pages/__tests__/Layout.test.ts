import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'

vi.mock('../../api/analytics', () => ({
  fetchOverview: vi.fn(() => new Promise(() => {})),
  fetchPlatformOverview: vi.fn(() => new Promise(() => {})),
  listSuggestions: vi.fn(() => new Promise(() => {})),
  applySuggestion: vi.fn(),
  ignoreSuggestion: vi.fn(),
}))
vi.mock('../../app/pageLoad', () => ({ loadPage: vi.fn(), reloadPage: vi.fn() }))
vi.mock('../../api/auth', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/auth')>()),
  logout: vi.fn(() => Promise.resolve()),
}))

import { loadPage } from '../../app/pageLoad'
import { installGuard } from '../../app/router'
import { createRoutes } from '../../app/routes'
import { MENU_GROUPS, pageTitleOf, visibleGroups } from '../../composables/console/useMenu'
import App from '../../app/App.vue'

async function openConsole(role: string, path = '/admin/dashboard') {
  localStorage.setItem('ycy_token', 'tk')
  localStorage.setItem('ycy_role', role)
  const router = createRouter({ history: createMemoryHistory(), routes: createRoutes(false) })
  installGuard(router)
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  const go = async (to: string) => {
    await router.push(to)
    await flushPromises()
  }
  return { wrapper, router, go }
}

type Console = Awaited<ReturnType<typeof openConsole>>

function tabTitles({ wrapper }: Console): string[] {
  return wrapper.findAll('.page-tab .tab-title').map((tab) => tab.text())
}

function groupButtons({ wrapper }: Console): string[] {
  return wrapper.findAll('.group-button').map((button) => button.text())
}

function activeGroupTitle({ wrapper }: Console): string {
  return wrapper.get('.item-heading').text()
}

async function closeTab(view: Console, title: string) {
  await view.wrapper.get(`button[aria-label="关闭 ${title}"]`).trigger('click')
  await flushPromises()
}

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('menu', () => {
  it.each([
    ['admin', ['概览', '智能', '运营', '系统']],
    ['superadmin', ['概览', '智能', '运营', '系统', '平台']],
  ])('%s sees the groups %j', async (role, shorts) => {
    expect(visibleGroups(role).map((group) => group.short)).toEqual(shorts)
    expect(groupButtons(await openConsole(role))).toEqual(shorts)
  })

  it.each([
    ['superadmin', '/admin/tenants', '租户管理'],
    ['admin', '/admin/tenants', 'tenants'],
    ['admin', '/admin/transfer-rules', '转人工合规'],
    ['admin', '/admin/dashboard', '数据看板'],
    ['admin', '/admin/no/such-page', 'such-page'],
  ])('for %s the title of %s is "%s"', (role, path, title) => {
    expect(pageTitleOf(visibleGroups(role), path)).toBe(title)
  })

  it('starts on the group of the current page; a group click switches items without navigating', async () => {
    const view = await openConsole('admin', '/admin/webhooks')
    expect(activeGroupTitle(view)).toBe('系统配置')
    expect(view.wrapper.get('.menu-item.current').text()).toBe('Webhook 通知')

    await view.wrapper.findAll('.group-button')[1].trigger('click')
    expect(activeGroupTitle(view)).toBe('智能客服')
    expect(view.wrapper.findAll('.menu-item').map((item) => item.text())).toEqual(
      MENU_GROUPS[1].items.map((item) => item.name),
    )
    expect(view.router.currentRoute.value.path).toBe('/admin/webhooks')
  })

  it('follows navigation to a page with a group and stays put otherwise', async () => {
    const view = await openConsole('admin')
    expect(activeGroupTitle(view)).toBe('总览')
    await view.go('/admin/logs')
    expect(activeGroupTitle(view)).toBe('客户运营')
    await view.go('/admin/tenants')
    expect(activeGroupTitle(view)).toBe('客户运营')
    expect(view.wrapper.get('.top-title').text()).toBe('tenants')
    expect(tabTitles(view)).toEqual(['数据看板', '对话日志', 'tenants'])
  })

  it('a menu item navigates and closes the narrow-screen panel', async () => {
    const view = await openConsole('admin')
    await view.wrapper.get('button[aria-label="打开菜单"]').trigger('click')
    expect(view.wrapper.find('.menu-mask').exists()).toBe(true)
    expect(view.wrapper.get('.side-menu').classes()).toContain('open')

    await view.wrapper.findAll('.menu-item')[1].trigger('click')
    await vi.waitFor(() => expect(view.router.currentRoute.value.path).toBe('/admin/bi'), {
      timeout: 10_000,
    })
    expect(view.wrapper.find('.menu-mask').exists()).toBe(false)
  })

  it('a click on the mask closes the narrow-screen panel', async () => {
    const view = await openConsole('admin')
    await view.wrapper.get('button[aria-label="打开菜单"]').trigger('click')
    await view.wrapper.get('.menu-mask').trigger('click')
    expect(view.wrapper.get('.side-menu').classes()).not.toContain('open')
  })
})

describe('page tabs', () => {
  it('start with the unclosable dashboard tab plus the page opened first', async () => {
    const view = await openConsole('admin', '/admin/bots')
    expect(tabTitles(view)).toEqual(['数据看板', '机器人路由'])
    expect(view.wrapper.find('button[aria-label="关闭 数据看板"]').exists()).toBe(false)
    expect(view.wrapper.find('button[aria-label="关闭 机器人路由"]').exists()).toBe(true)
  })

  it('append on navigation in opening order and never twice', async () => {
    const view = await openConsole('admin')
    for (const path of ['/admin/bots', '/admin/knowledge', '/admin/bots', '/admin/dashboard']) {
      await view.go(path)
    }
    expect(tabTitles(view)).toEqual(['数据看板', '机器人路由', '知识库'])
  })

  it('a tab click navigates to its page', async () => {
    const view = await openConsole('admin')
    await view.go('/admin/bots')
    await view.wrapper.findAll('.page-tab .tab-title')[0].trigger('click')
    await vi.waitFor(() => expect(view.router.currentRoute.value.path).toBe('/admin/dashboard'))
  })

  it.each([
    ['current tab falls back to its left neighbour', '/admin/knowledge', '知识库', '/admin/bots'],
    [
      'current second tab falls back to the dashboard',
      '/admin/bots',
      '机器人路由',
      '/admin/dashboard',
    ],
    [
      'a tab that is not current does not navigate',
      '/admin/knowledge',
      '机器人路由',
      '/admin/knowledge',
    ],
  ])('closing: %s', async (_name, current, closed, landing) => {
    const view = await openConsole('admin')
    await view.go('/admin/bots')
    await view.go('/admin/knowledge')
    await view.go(current)
    await closeTab(view, closed)
    expect(tabTitles(view)).not.toContain(closed)
    await new Promise((resolve) => setTimeout(resolve, 50)) // let any navigation settle
    await vi.waitFor(() => expect(view.router.currentRoute.value.path).toBe(landing))
  })

  it('a closed page gets a new tab at the end when opened again', async () => {
    const view = await openConsole('admin')
    await view.go('/admin/bots')
    await view.go('/admin/knowledge')
    await closeTab(view, '机器人路由')
    await view.go('/admin/bots')
    expect(tabTitles(view)).toEqual(['数据看板', '知识库', '机器人路由'])
  })
})

describe('top bar', () => {
  it('shows the page title and the stored nickname, "管理员" when there is none', async () => {
    localStorage.setItem('ycy_nickname', '小砚')
    const named = await openConsole('admin', '/admin/knowledge')
    expect(named.wrapper.get('.top-title').text()).toBe('知识库')
    expect(named.wrapper.get('.nickname').text()).toBe('小砚')
    named.wrapper.unmount()

    localStorage.clear()
    const unnamed = await openConsole('admin')
    expect(unnamed.wrapper.get('.nickname').text()).toBe('管理员')
  })

  it('退出 ends the session on the service, removes token and role, keeps the nickname and loads the sign-in page', async () => {
    localStorage.setItem('ycy_nickname', '小砚')
    const view = await openConsole('superadmin')
    const { logout } = await import('../../api/auth')
    vi.mocked(logout).mockImplementationOnce(async () => {
      // The service is told while the token is still there to send.
      expect(localStorage.getItem('ycy_token')).not.toBeNull()
    })
    await view.wrapper.get('button.sign-out').trigger('click')
    await flushPromises()
    expect(logout).toHaveBeenCalledTimes(1)
    expect(localStorage.getItem('ycy_token')).toBeNull()
    expect(localStorage.getItem('ycy_role')).toBeNull()
    expect(localStorage.getItem('ycy_nickname')).toBe('小砚')
    expect(loadPage).toHaveBeenCalledWith('/admin/login')
  })
})
