import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { decideRoute } from '../guard'
import type { GuardTarget } from '../guard'
import { createRoutes } from '../routes'

const workbench = { auth: true, role: ['agent', 'admin'] } as const
const consolePage = { auth: true, role: ['admin', 'superadmin'] } as const

function target(fullPath: string, meta: GuardTarget['meta']): GuardTarget {
  const path = fullPath.split(/[?#]/)[0]
  return { path, fullPath, meta }
}

function storage(values: Record<string, string>): Pick<Storage, 'getItem'> {
  return { getItem: (key) => values[key] ?? null }
}

describe('decideRoute', () => {
  it.each([
    ['public page, signed out', target('/chat', {}), {}, null],
    [
      'console page, signed out',
      target('/admin/dashboard', consolePage),
      {},
      {
        path: '/admin/login',
        query: { redirect: '/admin/dashboard' },
      },
    ],
    [
      'workbench, signed out',
      target('/agent', workbench),
      {},
      {
        path: '/agent/login',
        query: { redirect: '/agent' },
      },
    ],
    [
      'empty token counts as none',
      target('/agent', workbench),
      { ycy_token: '', ycy_role: 'agent' },
      {
        path: '/agent/login',
        query: { redirect: '/agent' },
      },
    ],
    [
      'role without token is sent to sign-in',
      target('/admin/bi', consolePage),
      { ycy_role: 'admin' },
      {
        path: '/admin/login',
        query: { redirect: '/admin/bi' },
      },
    ],
    [
      'redirect keeps query and fragment',
      target('/admin/logs?page=2&q=a%20b#top', consolePage),
      {},
      {
        path: '/admin/login',
        query: { redirect: '/admin/logs?page=2&q=a%20b#top' },
      },
    ],
    [
      'token without role passes the role check',
      target('/admin/tenants', consolePage),
      { ycy_token: 't' },
      null,
    ],
    [
      'admin on the console',
      target('/admin/dashboard', consolePage),
      { ycy_token: 't', ycy_role: 'admin' },
      null,
    ],
    [
      'admin on the workbench',
      target('/agent', workbench),
      { ycy_token: 't', ycy_role: 'admin' },
      null,
    ],
    [
      'operator on a platform page',
      target('/admin/plans', consolePage),
      { ycy_token: 't', ycy_role: 'superadmin' },
      null,
    ],
    [
      'agent on the console goes to the workbench',
      target('/admin/bi', consolePage),
      { ycy_token: 't', ycy_role: 'agent' },
      {
        path: '/agent',
      },
    ],
    [
      'operator on the workbench goes to the dashboard',
      target('/agent', workbench),
      { ycy_token: 't', ycy_role: 'superadmin' },
      {
        path: '/admin/dashboard',
      },
    ],
    [
      'unknown role on the workbench signs out',
      target('/agent', workbench),
      { ycy_token: 't', ycy_role: 'guest' },
      {
        path: '/agent/login',
        query: { redirect: '/agent' },
        signOut: true,
      },
    ],
    [
      'unknown role on the console signs out',
      target('/admin/bots', consolePage),
      { ycy_token: 't', ycy_role: 'Admin' },
      {
        path: '/admin/login',
        query: { redirect: '/admin/bots' },
        signOut: true,
      },
    ],
    [
      'sign-in page while signed in',
      target('/admin/login', {}),
      { ycy_token: 't', ycy_role: 'admin' },
      null,
    ],
  ])('%s', (_name, to, stored, expected) => {
    expect(decideRoute(to, storage(stored))).toEqual(expected)
  })
})

describe('route table with the guard', () => {
  async function land(path: string, inShell: boolean, stored: Record<string, string> = {}) {
    localStorage.clear()
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    const { installGuard } = await import('../router')
    const router = createRouter({ history: createMemoryHistory(), routes: createRoutes(inShell) })
    installGuard(router)
    await router.push(path)
    return router.currentRoute.value
  }

  it.each([
    ['/ in the shell, signed out', '/', true, {}, '/agent/login?redirect=/agent'],
    ['/ in the shell, signed in agent', '/', true, { ycy_token: 't', ycy_role: 'agent' }, '/agent'],
    ['/ in a browser', '/', false, {}, '/chat'],
    ['/admin without a token', '/admin', true, {}, '/admin/login?redirect=/admin/dashboard'],
    [
      '/admin as an admin',
      '/admin',
      true,
      { ycy_token: 't', ycy_role: 'admin' },
      '/admin/dashboard',
    ],
    [
      'agent on a console page',
      '/admin/sms',
      false,
      { ycy_token: 't', ycy_role: 'agent' },
      '/agent',
    ],
    ['unknown path stays', '/admin/nothing-here', false, {}, '/admin/nothing-here'],
  ])('%s', async (_name, path, inShell, stored, expected) => {
    const route = await land(path, inShell, stored)
    expect(decodeURIComponent(route.fullPath)).toBe(expected)
  })

  it('children carry the console meta', async () => {
    const route = await land('/admin/tenants', false, { ycy_token: 't', ycy_role: 'admin' })
    expect(route.meta).toMatchObject({ auth: true, role: ['admin', 'superadmin'] })
    expect(route.matched.length).toBe(2)
  })

  it('an unknown stored role ends on sign-in with token and role removed, nickname kept', async () => {
    const route = await land('/agent', true, {
      ycy_token: 't',
      ycy_role: 'visitor',
      ycy_nickname: 'n',
    })
    expect(route.path).toBe('/agent/login')
    expect(localStorage.getItem('ycy_token')).toBeNull()
    expect(localStorage.getItem('ycy_role')).toBeNull()
    expect(localStorage.getItem('ycy_nickname')).toBe('n')
  })
})
