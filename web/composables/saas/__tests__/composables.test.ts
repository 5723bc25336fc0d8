import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../../api/tenants', () => ({
  listTenants: vi.fn(async () => []),
  createTenant: vi.fn(async () => ({ id: 9, admin_password: 'Gen3rated9' })),
  updateTenant: vi.fn(async () => ({})),
  toggleTenant: vi.fn(async () => ({})),
  approveTenant: vi.fn(async () => ({})),
  resetTenantPassword: vi.fn(async () => ({})),
  impersonateTenant: vi.fn(async () => ({
    token: 'imp-token',
    role: 'admin',
    nickname: '乙管理员',
  })),
}))
vi.mock('../../../api/sitePages', () => ({
  listSitePages: vi.fn(),
  saveSitePage: vi.fn(async () => ({ customized: true })),
  resetSitePage: vi.fn(async () => ({})),
}))
vi.mock('../../../app/pageLoad', () => ({ loadPage: vi.fn(), reloadPage: vi.fn() }))

import * as tenantsApi from '../../../api/tenants'
import * as siteApi from '../../../api/sitePages'
import { loadPage } from '../../../app/pageLoad'
import { useTenants } from '../useTenants'
import { useSiteCms } from '../useSiteCms'
import type { Tenant } from '../../../api/tenants'

const tenant: Tenant = {
  id: 3,
  name: '乙方',
  plan: 'pro',
  max_agents: 10,
  max_channels: 5,
  status: 'enabled',
  expire_at: '2026-05-01T00:30:00Z',
  contact_name: '',
  contact_phone: '',
  session_count: 0,
  remark: '',
}

beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal('alert', vi.fn())
  vi.stubGlobal(
    'confirm',
    vi.fn(() => true),
  )
  vi.stubGlobal(
    'prompt',
    vi.fn(() => ''),
  )
})

describe('tenants', () => {
  it('editing without touching the expiry sends the same instant', async () => {
    const t = useTenants()
    t.dialog.openEdit(tenant)
    await t.save()
    const body = vi.mocked(tenantsApi.updateTenant).mock.calls[0][1]
    expect(body.expire_at).toBe('2026-05-01T00:30:00.000Z')
  })

  it('a cleared expiry is sent as null; a chosen password is shown once', async () => {
    const t = useTenants()
    t.dialog.openCreate({ name: '丙方', admin_password: '' })
    await t.save()
    expect(vi.mocked(tenantsApi.createTenant).mock.calls[0][0].expire_at).toBeNull()
    expect(window.alert).toHaveBeenCalledWith(expect.stringContaining('Gen3rated9'))
  })

  it('a new tenant offers an administrator account that can be created, not "admin"', () => {
    const t = useTenants()
    t.dialog.openCreate()
    const first = t.dialog.form.value.admin_username
    expect(first).toMatch(/^admin_[a-z0-9]{6}$/)
    t.dialog.openCreate()
    expect(t.dialog.form.value.admin_username).not.toBe(first)
  })

  it('entering a console replaces the session and reloads on the dashboard', async () => {
    const t = useTenants()
    await t.impersonate(tenant)
    expect(localStorage.getItem('ycy_token')).toBe('imp-token')
    expect(localStorage.getItem('ycy_role')).toBe('admin')
    expect(loadPage).toHaveBeenCalledWith('/admin/dashboard')
  })

  it('a cancelled reset prompt sends nothing; an emptied one sends an empty password', async () => {
    const t = useTenants()
    vi.mocked(window.prompt).mockReturnValueOnce(null)
    await t.resetPassword(tenant)
    expect(tenantsApi.resetTenantPassword).not.toHaveBeenCalled()
    await t.resetPassword(tenant)
    expect(tenantsApi.resetTenantPassword).toHaveBeenCalledWith(3, '')
  })
})

describe('site content', () => {
  const page = {
    page_key: 'zh_index',
    title: '首页',
    lang: 'zh',
    customized: true,
    fields: [
      { key: 'hero_title', label: '主标题', type: 'text' },
      { key: 'faq', label: '常见问题', type: 'faq' },
    ],
    content: { hero_title: '改过的标题' },
  }

  it('opens with empty lists, moves rows within bounds and reopens defaults after a reset', async () => {
    vi.mocked(siteApi.listSitePages)
      .mockResolvedValueOnce([structuredClone(page)])
      .mockResolvedValueOnce([{ ...structuredClone(page), customized: false, content: undefined }])
    const cms = useSiteCms()
    await cms.load()
    expect(cms.draft.value.faq).toEqual([])
    cms.addRow('faq', 'faq')
    cms.addRow('faq', 'faq')
    cms.rows('faq')[0].q = '第一'
    cms.moveRow('faq', 0, -1)
    expect(cms.rows('faq')[0].q).toBe('第一')
    cms.moveRow('faq', 1, 1)
    expect(cms.rows('faq')[1].q).toBe('')

    await cms.reset()
    expect(window.confirm).toHaveBeenCalledWith('确认将「首页」重置为默认内容？')
    expect(cms.current.value?.customized).toBe(false)
    expect(cms.draft.value).toEqual({ faq: [] })
  })

  it('reopening a saved page shows what was stored, and the next save keeps it', async () => {
    // A service that keeps what is saved and lists it, as the real one does.
    const stored: Record<string, Record<string, unknown>> = {}
    const about = {
      ...structuredClone(page),
      page_key: 'zh_about',
      title: '关于我们',
      content: undefined,
    }
    const home = { ...structuredClone(page), customized: false, content: undefined }
    vi.mocked(siteApi.listSitePages).mockImplementation(async () =>
      [home, about].map((p) => ({
        ...structuredClone(p),
        customized: p.page_key in stored,
        content: structuredClone(stored[p.page_key]),
      })),
    )
    vi.mocked(siteApi.saveSitePage).mockImplementation(async (key, _title, content) => {
      stored[key] = structuredClone(content) as Record<string, unknown>
      return { customized: true }
    })
    const cms = useSiteCms()
    await cms.load()
    cms.draft.value.hero_title = '新标题'
    cms.draft.value.hero_cta = '立即体验'
    await cms.save()
    cms.open(cms.pages.value[1])
    cms.open(cms.pages.value[0])
    expect(cms.current.value?.customized).toBe(true)
    expect(cms.draft.value).toMatchObject({ hero_title: '新标题', hero_cta: '立即体验' })

    cms.draft.value.hero_subtitle = '三分钟开通'
    await cms.save()
    expect(stored.zh_index).toMatchObject({
      hero_title: '新标题',
      hero_cta: '立即体验',
      hero_subtitle: '三分钟开通',
    })
  })

  it('preview stores the base as typed and opens the page address', () => {
    const open = vi.fn()
    vi.stubGlobal('open', open)
    const cms = useSiteCms()
    cms.open(structuredClone(page))
    cms.siteBase.value = 'http://site.example/'
    cms.preview()
    expect(open).toHaveBeenCalledWith('http://site.example/index.html', '_blank', 'noopener')
    expect(localStorage.getItem('ycy_site_base')).toBe('http://site.example/')
  })
})
