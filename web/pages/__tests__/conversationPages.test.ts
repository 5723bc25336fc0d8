import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'

const api = vi.hoisted(() => ({
  listChanges: vi.fn(),
  markConversationRead: vi.fn(),
  fetchMissedEvents: vi.fn(),
  fetchHistory: vi.fn(),
  acceptConversation: vi.fn(),
  sendAgentText: vi.fn(),
  sendAgentMedia: vi.fn(),
  closeConversation: vi.fn(),
  uploadChatFile: vi.fn(),
  startChatSession: vi.fn(),
  recogniseSpeech: vi.fn(),
  requestSmsCode: vi.fn(),
  checkSmsCode: vi.fn(),
  fetchSpeech: vi.fn(),
}))
vi.mock('../../api/agent', () => api)
vi.mock('../../api/chat', () => api)

class StubSocket {
  static made: StubSocket[] = []
  readyState = 1
  onopen: (() => void) | null = null
  onmessage: ((event: { data: string }) => void) | null = null
  onclose: ((event: { code: number }) => void) | null = null
  sent: string[] = []
  constructor(readonly url: string) {
    StubSocket.made.push(this)
  }
  send(data: string): void {
    this.sent.push(data)
  }
  close(): void {}
  frame(frame: object): void {
    this.onmessage?.({ data: JSON.stringify(frame) })
  }
}

const HOSTILE = [
  { sender: 'customer', content: '<script>window.__pwned=1</script>' },
  { sender: 'customer', content: '<img src=x onerror="window.__pwned=1">' },
  { sender: 'ai', content: '', media_type: 'image', media_url: 'javascript:window.__pwned=1' },
  {
    sender: 'agent',
    content: '资料',
    media_type: 'file',
    media_url: 'data:text/html,<b>x</b>',
    file_name: 'a".pdf',
  },
  {
    sender: 'agent',
    content: '',
    media_type: 'link',
    media_url: 'vbscript:x',
    file_name: '<i>t</i>',
  },
]

const record = (session_id: string, status: string) => ({
  session_id,
  customer_name: '访客 ' + session_id,
  customer_phone: '',
  source: '',
  status,
  unread: 0,
  last_message: '',
  wait_seconds: 5,
  transferred: false,
  created_at: '2026-12-16T10:05:30',
})

async function loadPage(name: 'Workbench' | 'ChatPage', userAgent = 'Mozilla/5.0 jsdom') {
  vi.resetModules()
  Object.defineProperty(window.navigator, 'userAgent', { value: userAgent, configurable: true })
  const page = (await import(`../${name}.vue`)).default as Component
  const wrapper = mount(page, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

function inert(root: Element): boolean {
  const attributes = [root, ...root.querySelectorAll('*')].flatMap((el) => [...el.attributes])
  return (
    root.querySelector('script, style, iframe') === null &&
    !attributes.some((a) => /^on/i.test(a.name) || /^(javascript|data|vbscript):/i.test(a.value))
  )
}

beforeEach(() => {
  StubSocket.made = []
  vi.stubGlobal('WebSocket', StubSocket)
  for (const fn of Object.values(api)) fn.mockReset()
  localStorage.setItem('ycy_token', 't')
  localStorage.setItem('ycy_lang', 'zh')
  api.listChanges.mockResolvedValue({
    cursor: 1,
    full: true,
    items: [record('s1', 'waiting'), record('s2', 'active')],
    removed: [],
    viewer: { user_id: 1, sees_all: true },
  })
  api.fetchHistory.mockImplementation(async (id: string) => ({
    session: record(id, id === 's1' ? 'waiting' : 'active'),
    messages: HOSTILE,
  }))
  api.startChatSession.mockResolvedValue({
    session_id: 'v1',
    status: 'ai',
    quick_questions: ['营业时间？'],
    reused: false,
    welcome: '欢迎',
  })
})

afterEach(() => {
  document.body.innerHTML = ''
  delete window.__SHELL_INTERNALS__
  localStorage.clear()
})

// The first mount compiles the page and everything it imports, which can take seconds on a busy machine.
describe('workbench page', { timeout: 30000 }, () => {
  it('shows tabs, the empty chat and a queued conversation that only offers 接入会话', async () => {
    const wrapper = await loadPage('Workbench')
    expect(wrapper.findAll('[role="tab"]').map((tab) => tab.text())).toEqual([
      '排队中 (1)',
      '进行中',
      '已结束',
    ])
    expect(wrapper.text()).toContain('选择左侧会话开始接待')
    await wrapper.get('.conversation').trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('接入会话')
    expect(wrapper.text()).not.toContain('结束会话')
    expect(wrapper.get('textarea').attributes('disabled')).toBeDefined()
    expect(
      wrapper.findAll('.tool').every((tool) => tool.attributes('disabled') !== undefined),
    ).toBe(true)
    expect(wrapper.text()).toContain('网页') // empty source
    wrapper.unmount()
  })

  it('renders hostile history as inert text', async () => {
    const wrapper = await loadPage('Workbench')
    await wrapper.findAll('[role="tab"]')[1].trigger('click')
    await wrapper.get('.conversation').trigger('click')
    await flushPromises()
    expect(inert(wrapper.element)).toBe(true)
    expect(wrapper.text()).toContain('<script>window.__pwned=1</script>')
    expect((window as { __pwned?: number }).__pwned).toBeUndefined()
    wrapper.unmount()
  })

  it('on a mobile shell shows one pane at a time with a way back', async () => {
    window.__SHELL_INTERNALS__ = { invoke: vi.fn().mockResolvedValue(null) }
    const wrapper = await loadPage('Workbench', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)')
    expect(wrapper.classes()).toContain('pane-list')
    expect(wrapper.find('.customer-panel').exists()).toBe(false)
    await wrapper.get('.conversation').trigger('click')
    await flushPromises()
    expect(wrapper.classes()).toContain('pane-chat')
    await wrapper.get('[aria-label="返回会话列表"]').trigger('click')
    expect(wrapper.classes()).toContain('pane-list')
    wrapper.unmount()
  })
})

describe('chat page', { timeout: 30000 }, () => {
  it('greets, offers quick questions until the status leaves ai, and hides the transfer bar while active', async () => {
    const wrapper = await loadPage('ChatPage')
    expect(wrapper.text()).toContain('欢迎')
    expect(wrapper.text()).toContain('猜您想问')
    const socket = StubSocket.made[0]
    socket.frame({ type: 'transfer_result', status: 'waiting' })
    await flushPromises()
    expect(wrapper.text()).not.toContain('猜您想问')
    expect(wrapper.get('input.reply').attributes('placeholder')).toBe(
      '已排队，人工客服将尽快接入...',
    )
    socket.frame({ type: 'agent_joined', agent: '小王' })
    await flushPromises()
    expect(wrapper.text()).not.toContain('需要人工帮助')
    expect(wrapper.findAll('.pill').map((pill) => pill.text())).toContain('已接入人工客服「小王」')
    wrapper.unmount()
  })

  it('renders hostile frames as inert text', async () => {
    const wrapper = await loadPage('ChatPage')
    for (const message of HOSTILE) StubSocket.made[0].frame({ type: 'message', ...message })
    await flushPromises()
    expect(inert(wrapper.element)).toBe(true)
    expect(wrapper.text()).toContain('<img src=x onerror="window.__pwned=1">')
    wrapper.unmount()
  })

  it('in English the agent-joined line names the agent', async () => {
    localStorage.setItem('ycy_lang', 'en')
    const wrapper = await loadPage('ChatPage')
    StubSocket.made[0].frame({ type: 'agent_joined', agent: 'Wang' })
    await flushPromises()
    expect(wrapper.text()).toContain('Connected to agent「Wang」')
    expect(wrapper.get('button.lang').text()).toBe('中文')
    wrapper.unmount()
  })
})
