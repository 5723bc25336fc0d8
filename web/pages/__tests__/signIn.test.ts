import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { Component } from 'vue'

vi.mock('../../api/auth', () => ({ login: vi.fn(), fetchUsage: vi.fn() }))

import { fetchUsage, login } from '../../api/auth'
import { HttpError } from '../../app/http'
import { installGuard } from '../../app/router'
import { createRoutes } from '../../app/routes'
import AdminLogin from '../AdminLogin.vue'
import AgentLogin from '../AgentLogin.vue'

async function open(page: Component, path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: createRoutes(false) })
  installGuard(router)
  await router.push(path)
  const wrapper = mount(page, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

async function signIn(
  wrapper: Awaited<ReturnType<typeof open>>['wrapper'],
  user: string,
  pass: string,
) {
  const [name, password] = wrapper.findAll('input')
  await name.setValue(user)
  await password.setValue(pass)
  await wrapper.find('button.login-button').trigger('click')
  await flushPromises()
}

function stored() {
  return {
    token: localStorage.getItem('ycy_token'),
    role: localStorage.getItem('ycy_role'),
    nickname: localStorage.getItem('ycy_nickname'),
  }
}

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = ''
  window.history.replaceState(null, '', '/')
  vi.mocked(login).mockReset()
  vi.mocked(fetchUsage).mockReset()
})

describe('AgentLogin', () => {
  it.each([
    ['agent, no redirect', 'agent', '/agent/login', '/agent'],
    ['agent with redirect', 'agent', '/agent/login?redirect=/agent', '/agent'],
    ['admin lands in the workbench', 'admin', '/agent/login', '/agent'],
    ['operator is sent on to the console', 'superadmin', '/agent/login', '/admin/dashboard'],
    ['off-site redirect is ignored', 'agent', '/agent/login?redirect=//evil.example/x', '/agent'],
  ])('%s', async (_name, role, from, landing) => {
    vi.mocked(login).mockResolvedValue({ token: 'tk', role, nickname: '小李' })
    const { wrapper, router } = await open(AgentLogin, from)
    await signIn(wrapper, ' agent1 ', 'agent123 ')
    expect(login).toHaveBeenCalledWith(' agent1 ', 'agent123 ')
    expect(stored()).toEqual({ token: 'tk', role, nickname: '小李' })
    // The landing page is compiled on first import, which takes seconds for the full pages.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(landing), {
      timeout: 15000,
    })
  })

  it('shows the error text, keeps the typed values and stores nothing', async () => {
    vi.mocked(login).mockRejectedValue(new HttpError('账号或密码错误', 400))
    const { wrapper, router } = await open(AgentLogin, '/agent/login')
    await signIn(wrapper, 'agent1', 'wrong')
    expect(wrapper.get('[role="alert"]').text()).toBe('账号或密码错误')
    expect((wrapper.findAll('input')[1].element as HTMLInputElement).value).toBe('wrong')
    expect(stored().token).toBeNull()
    expect(router.currentRoute.value.path).toBe('/agent/login')
  })

  it('reads 登录中... and is disabled while signing in; Enter in the password field submits', async () => {
    let finish: (value: { token: string; role: string; nickname: string }) => void = () => {}
    vi.mocked(login).mockReturnValue(new Promise((resolve) => (finish = resolve)))
    const { wrapper } = await open(AgentLogin, '/agent/login')
    const [name, password] = wrapper.findAll('input')
    await name.trigger('keyup', { key: 'Enter' })
    expect(login).not.toHaveBeenCalled()
    await password.trigger('keyup', { key: 'Enter' })
    const button = wrapper.get('button.login-button')
    expect(button.text()).toBe('登录中...')
    expect(button.attributes('disabled')).toBeDefined()
    finish({ token: 't', role: 'agent', nickname: 'n' })
    await flushPromises()
    expect(button.text()).toBe('登 录')
  })

  it('shows no gear in a browser', async () => {
    const { wrapper } = await open(AgentLogin, '/agent/login')
    expect(wrapper.find('button[title="桌面端设置（后端地址）"]').exists()).toBe(false)
  })
})

describe('AdminLogin', () => {
  it('refuses a non-administrator with 该账号不是管理员 and stores nothing', async () => {
    vi.mocked(login).mockResolvedValue({ token: 'agent-token', role: 'agent', nickname: '坐席' })
    const { wrapper, router } = await open(AdminLogin, '/admin/login')
    await signIn(wrapper, 'agent1', 'agent123')
    expect(wrapper.get('[role="alert"]').text()).toBe('该账号不是管理员')
    expect(stored()).toEqual({ token: null, role: null, nickname: null })
    expect(router.currentRoute.value.path).toBe('/admin/login')
  })

  it.each([
    ['admin without redirect', 'admin', '/admin/login', '/admin/dashboard'],
    [
      'operator honours redirect with query and fragment',
      'superadmin',
      '/admin/login?redirect=' + encodeURIComponent('/admin/logs?page=2#top'),
      '/admin/logs?page=2#top',
    ],
  ])('%s', async (_name, role, from, landing) => {
    vi.mocked(login).mockResolvedValue({ token: 'tk', role, nickname: '王经理' })
    const { wrapper, router } = await open(AdminLogin, from)
    await signIn(wrapper, 'admin', 'admin123')
    expect(stored()).toEqual({ token: 'tk', role, nickname: '王经理' })
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe(landing), {
      timeout: 15000,
    })
  })

  it('shows the marketing frame with its ten links and the register button', async () => {
    const { wrapper } = await open(AdminLogin, '/admin/login')
    const topLinks = wrapper.findAll('nav[aria-label="官网导航"] a').map((a) => a.text())
    expect(topLinks).toEqual([
      '产品服务',
      '核心优势',
      '应用场景',
      '解决方案',
      '定价',
      '开发者中心',
      '客户案例',
      '关于我们',
      '渠道合作',
      '联系我们',
    ])
    expect(wrapper.get('a.top-action').attributes('href')).toBe('/register')
    expect(wrapper.findAll('.footer-column h4').map((h) => h.text())).toEqual([
      '产品',
      '资讯',
      '关于',
    ])
  })

  it('the menu button toggles the link panel, and a link in it closes the panel', async () => {
    const { wrapper } = await open(AdminLogin, '/admin/login')
    const menu = wrapper.get('button[aria-label="菜单"]')
    await menu.trigger('click')
    expect(wrapper.find('nav[aria-label="官网菜单"]').exists()).toBe(true)
    await wrapper.get('nav[aria-label="官网菜单"] a').trigger('click')
    expect(wrapper.find('nav[aria-label="官网菜单"]').exists()).toBe(false)
    await menu.trigger('click')
    await menu.trigger('click')
    expect(wrapper.find('nav[aria-label="官网菜单"]').exists()).toBe(false)
  })
})

describe('password-less entry', () => {
  async function enterWith(fragment: string) {
    window.history.replaceState(null, '', '/admin/login' + fragment)
    return open(AdminLogin, '/admin/login')
  }

  it.each([
    ['plain token', '#token=abc123', 'abc123'],
    ['encoded token', '#token=a%2Bb%3D%3D', 'a+b=='],
    ['value ends at &', '#from=site&token=xyz&lang=zh', 'xyz'],
  ])('%s: stores the token and enters the console', async (_name, fragment, token) => {
    let tokenDuringCall: string | null = null
    vi.mocked(fetchUsage).mockImplementation(async () => {
      tokenDuringCall = localStorage.getItem('ycy_token')
      return { role: 'admin', nickname: '', username: 'admin' }
    })
    const { router } = await enterWith(fragment)
    expect(tokenDuringCall).toBe(token)
    expect(stored()).toEqual({ token, role: 'admin', nickname: 'admin' })
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/admin/dashboard'), {
      timeout: 15000,
    })
  })

  it.each([
    ['no fragment', ''],
    ['empty value', '#token='],
    ['empty value before &', '#token=&x=1'],
  ])('%s: does nothing', async (_name, fragment) => {
    const { wrapper, router } = await enterWith(fragment)
    expect(fetchUsage).not.toHaveBeenCalled()
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    expect(router.currentRoute.value.path).toBe('/admin/login')
  })

  it.each([
    ['rejected token', '#token=expired', () => Promise.reject(new HttpError('登录已过期', 401))],
    [
      'not an administrator',
      '#token=agent',
      () => Promise.resolve({ role: 'agent', nickname: 'a', username: 'a' }),
    ],
    [
      'broken encoding',
      '#token=%E0%A4%A',
      () => Promise.resolve({ role: 'admin', nickname: 'a', username: 'a' }),
    ],
  ])(
    '%s: removes the token, empties the fragment and asks for a manual sign-in',
    async (_name, fragment, answer) => {
      vi.mocked(fetchUsage).mockImplementation(answer)
      const { wrapper, router } = await enterWith(fragment)
      expect(wrapper.get('[role="alert"]').text()).toBe('免密登录失效，请手动登录')
      expect(localStorage.getItem('ycy_token')).toBeNull()
      expect(localStorage.getItem('ycy_role')).toBeNull()
      expect(window.location.hash).toBe('')
      expect(router.currentRoute.value.path).toBe('/admin/login')
    },
  )
})
