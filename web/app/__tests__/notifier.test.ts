import { afterEach, describe, expect, it, vi } from 'vitest'

async function loadNotifier(invoke?: (...args: unknown[]) => Promise<unknown>) {
  vi.resetModules()
  if (invoke) window.__SHELL_INTERNALS__ = { invoke }
  else delete window.__SHELL_INTERNALS__
  return (await import('../notifier')).notifyDesktop
}

afterEach(() => {
  delete window.__SHELL_INTERNALS__
})

describe('desktop notifier', () => {
  it('outside the shell resolves at once and calls nothing', async () => {
    const warn = vi.spyOn(console, 'warn')
    const notifyDesktop = await loadNotifier()
    await expect(notifyDesktop('新会话', '张三')).resolves.toBeUndefined()
    expect(warn).not.toHaveBeenCalled()
  })

  it('inside the shell invokes notify with title and body', async () => {
    const invoke = vi.fn().mockResolvedValue(null)
    const notifyDesktop = await loadNotifier(invoke)
    await notifyDesktop('新消息', '你好')
    expect(invoke).toHaveBeenCalledWith('notify', { title: '新消息', body: '你好' }, undefined)
  })

  it('a failed notification is logged and still resolves', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const notifyDesktop = await loadNotifier(vi.fn().mockRejectedValue('missing argument body'))
    await expect(notifyDesktop('', '')).resolves.toBeUndefined()
    expect(warn).toHaveBeenCalledWith('[desktop] notify failed:', 'missing argument body')
  })
})
