import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const bridge = { invoke: vi.fn() }

async function loadFresh(inShell: boolean, userAgent = 'Mozilla/5.0 (X11; Linux x86_64)') {
  vi.resetModules()
  if (inShell) window.__SHELL_INTERNALS__ = bridge
  else delete window.__SHELL_INTERNALS__
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent)
  const { apiBase } = await import('../apiBase')
  const { http } = await import('../http')
  const { deploymentSettings } = await import('../deploymentSettings')
  return { apiBase, http, deploymentSettings }
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  delete window.__SHELL_INTERNALS__
})

describe('API base', () => {
  it.each([
    ['browser', false, {}, ''],
    ['browser ignores a stored address', false, { ycy_desktop_api: 'http://10.0.0.2:9000' }, ''],
    ['shell default', true, {}, 'http://127.0.0.1:8000'],
    [
      'shell with a chosen address',
      true,
      { ycy_desktop_api: 'https://kefu.example.com' },
      'https://kefu.example.com',
    ],
    ['shell with an empty stored address', true, { ycy_desktop_api: '' }, 'http://127.0.0.1:8000'],
  ])('%s', async (_name, inShell, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    const { apiBase, http } = await loadFresh(inShell)
    expect(apiBase()).toBe(expected)
    expect(http.baseUrl).toBe(expected + '/api')
  })

  it('a mobile shell defaults to the deployment API host', async () => {
    const { apiBase, deploymentSettings } = await loadFresh(
      true,
      'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)',
    )
    expect(apiBase()).toBe(deploymentSettings.mobileApiBase)
  })
})
