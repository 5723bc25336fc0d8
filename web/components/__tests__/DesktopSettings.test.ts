import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../app/pageLoad', () => ({ loadPage: vi.fn(), reloadPage: vi.fn() }))

import { reloadPage } from '../../app/pageLoad'

async function mountSettings(inShell: boolean) {
  vi.resetModules()
  if (inShell) window.__SHELL_INTERNALS__ = { invoke: vi.fn() }
  else delete window.__SHELL_INTERNALS__
  const { default: DesktopSettings } = await import('../DesktopSettings.vue')
  return mount(DesktopSettings, { attachTo: document.body })
}

const gear = 'button[title="桌面端设置（后端地址）"]'

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = ''
  vi.mocked(reloadPage).mockClear()
})

afterEach(() => {
  delete window.__SHELL_INTERNALS__
})

describe('DesktopSettings', () => {
  it('renders nothing in a browser', async () => {
    const settings = await mountSettings(false)
    expect(settings.find(gear).exists()).toBe(false)
    expect(settings.text()).toBe('')
  })

  it.each([
    ['default address unchanged', null, 'http://127.0.0.1:8000'],
    [
      'blanks and trailing slashes',
      '  https://kefu.example.com:8443/// ',
      'https://kefu.example.com:8443',
    ],
    ['path kept, slash removed', 'http://10.0.0.5/yanchu/', 'http://10.0.0.5/yanchu'],
  ])('saves %s and reloads', async (_name, typed, storedValue) => {
    const settings = await mountSettings(true)
    await settings.get(gear).trigger('click')
    const field = settings.get('input')
    if (typed !== null) await field.setValue(typed)
    await settings.get('button.btn-primary').trigger('click')
    expect(localStorage.getItem('ycy_desktop_api')).toBe(storedValue)
    expect(reloadPage).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['another scheme', 'ftp://10.0.0.5'],
    ['no scheme', '10.0.0.5:8000'],
    ['scheme in capitals', 'HTTP://10.0.0.5:8000'],
    ['only blanks', '   '],
    ['scheme alone', 'https://'],
  ])('refuses %s with the alert and stays open', async (_name, typed) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const settings = await mountSettings(true)
    await settings.get(gear).trigger('click')
    await settings.get('input').setValue(typed)
    await settings.get('input').trigger('keyup', { key: 'Enter' })
    expect(alert).toHaveBeenCalledWith('请输入以 http:// 或 https:// 开头的地址')
    expect(localStorage.getItem('ycy_desktop_api')).toBeNull()
    expect(reloadPage).not.toHaveBeenCalled()
    expect(settings.find('[role="dialog"]').exists()).toBe(true)
  })

  it('starts from the stored address; 取消 and the mask close without saving and keep the text', async () => {
    localStorage.setItem('ycy_desktop_api', 'https://saved.example.com')
    const settings = await mountSettings(true)
    await settings.get(gear).trigger('click')
    expect((settings.get('input').element as HTMLInputElement).value).toBe(
      'https://saved.example.com',
    )
    expect(settings.get('input').attributes('placeholder')).toBe('http://127.0.0.1:8000')

    await settings.get('input').setValue('https://edited.example.com')
    await settings.get('button.btn-ghost').trigger('click')
    expect(settings.find('[role="dialog"]').exists()).toBe(false)

    await settings.get(gear).trigger('click')
    expect((settings.get('input').element as HTMLInputElement).value).toBe(
      'https://edited.example.com',
    )
    await settings.get('.modal-mask').trigger('click')
    expect(settings.find('[role="dialog"]').exists()).toBe(false)
    expect(localStorage.getItem('ycy_desktop_api')).toBe('https://saved.example.com')
    expect(reloadPage).not.toHaveBeenCalled()
  })
})
