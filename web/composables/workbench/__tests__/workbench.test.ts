import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ConversationRecord } from '../../../api/agent'
import { HttpError } from '../../../app/http'
import { noticeFor } from '../useConversationList'
import { recordingLabel } from '../../shared/useRecorder'

const api = vi.hoisted(() => ({
  listChanges: vi.fn(),
  markConversationRead: vi.fn(),
  fetchHistory: vi.fn(),
  acceptConversation: vi.fn(),
  sendAgentText: vi.fn(),
  sendAgentMedia: vi.fn(),
  closeConversation: vi.fn(),
  uploadChatFile: vi.fn(),
}))
vi.mock('../../../api/agent', () => api)
vi.mock('../../../app/clientMessageId', () => ({ newClientMessageId: () => 'k' + ++sent }))
let sent = 0
vi.mock('../../../api/chat', () => ({ uploadChatFile: api.uploadChatFile }))

function record(session_id: string, status: string, customer_name = '张三'): ConversationRecord {
  return {
    session_id,
    customer_name,
    customer_phone: '',
    source: 'web',
    status,
    unread: 2,
    last_message: '',
    wait_seconds: 3,
    transferred: true,
    created_at: '2026-03-01T09:05:30',
  }
}

const LIST = [record('s1', 'waiting', '李四'), record('s2', 'active'), record('s3', 'waiting')]

function changes(items: ConversationRecord[], full = true) {
  return {
    cursor: 10,
    full,
    items: items.map((item) => ({ ...item })),
    removed: [],
    viewer: { user_id: 7, sees_all: true },
  }
}

describe('notification texts', () => {
  const long = '一二三四五六七八九十'.repeat(4) + 'ABCDE' // 45 code units
  // An emoji (two UTF-16 units) as the 40th character: kept whole, never halved.
  const emojiAtCut = 'a'.repeat(39) + '😀' + 'tail'
  it.each([
    [{ type: 'new_session' }, null, { title: '新会话排队', body: '客户进入排队，请及时接入' }],
    [
      { type: 'new_message', session_id: 's1', content: '你好' },
      null,
      { title: '新消息', body: '李四：你好' },
    ],
    [
      { type: 'new_message', session_id: 's9', content: '你好' },
      's1',
      { title: '新消息', body: '客户：你好' },
    ],
    [
      { type: 'new_message', session_id: 's1', content: '' },
      's2',
      { title: '新消息', body: '李四：（消息）' },
    ],
    [
      { type: 'new_message', session_id: 's1', content: long },
      null,
      { title: '新消息', body: '李四：' + long.slice(0, 40) },
    ],
    [
      { type: 'new_message', session_id: 's1', content: emojiAtCut },
      null,
      { title: '新消息', body: '李四：' + 'a'.repeat(39) + '😀' },
    ],
    [{ type: 'new_message', session_id: 's2', content: '在吗' }, 's2', null],
    [{ type: 'session_taken' }, null, null],
    [{ type: 'message_update', session_id: 's1' }, null, null],
  ])('%j with %j open', (frame, openId, expected) => {
    expect(noticeFor(frame, LIST, openId)).toEqual(expected)
  })
})

describe('recording label', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [59, '0:59'],
    [60, '1:00'],
    [75, '1:15'],
    [3601, '60:01'],
  ])('%i s → %s', (seconds, label) => {
    expect(recordingLabel(seconds)).toBe(label)
  })
})

class StubSocket {
  static made: StubSocket[] = []
  onopen: (() => void) | null = null
  onmessage: ((event: { data: string }) => void) | null = null
  onclose: ((event: { code: number }) => void) | null = null
  constructor(readonly url: string) {
    StubSocket.made.push(this)
  }
  close(): void {}
  frame(frame: object): void {
    this.onmessage?.({ data: JSON.stringify(frame) })
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

async function loadWorkbench() {
  vi.resetModules()
  const invoke = vi.fn().mockResolvedValue(null)
  window.__SHELL_INTERNALS__ = { invoke }
  const { useWorkbench } = await import('../useWorkbench')
  return { bench: useWorkbench(), invoke }
}

function calls(invoke: ReturnType<typeof vi.fn>, command: string): unknown[] {
  return invoke.mock.calls.filter((call) => call[0] === command).map((call) => call[1])
}

beforeEach(() => {
  StubSocket.made = []
  for (const fn of Object.values(api)) fn.mockReset()
  vi.stubGlobal('WebSocket', StubSocket)
  localStorage.setItem('ycy_token', 't1')
  api.listChanges.mockResolvedValue(changes(LIST))
  api.markConversationRead.mockResolvedValue(null)
  api.fetchHistory.mockImplementation(async (id: string) => ({
    session: { ...record(id, 'active'), unread: 0 },
    messages: [{ id: 1, sender: 'customer', content: 'history of ' + id }],
    has_more: false,
  }))
  for (const fn of [
    api.acceptConversation,
    api.sendAgentText,
    api.sendAgentMedia,
    api.closeConversation,
  ]) {
    fn.mockResolvedValue(null)
  }
})

afterEach(() => {
  delete window.__SHELL_INTERNALS__
  localStorage.clear()
})

describe('workbench', () => {
  it('badge counts the queued conversations of the whole list, whatever tab is shown', async () => {
    const { bench, invoke } = await loadWorkbench()
    bench.tab.value = 'closed'
    await bench.load()
    expect(calls(invoke, 'set_tray_badge')).toEqual([{ count: 2 }])
    api.listChanges.mockResolvedValueOnce(changes([]))
    await bench.load()
    expect(calls(invoke, 'set_tray_badge')).toEqual([{ count: 2 }, { count: 0 }])
  })

  it('a failed list load keeps the old list and leaves the badge alone', async () => {
    const { bench, invoke } = await loadWorkbench()
    await bench.load()
    api.listChanges.mockRejectedValueOnce(new Error('down'))
    await bench.load()
    expect(bench.conversations.value).toHaveLength(3)
    expect(calls(invoke, 'set_tray_badge')).toHaveLength(1)
  })

  it('notifies for other conversations only and applies what each event carries', async () => {
    const { bench, invoke } = await loadWorkbench()
    bench.start()
    await flush()
    await bench.openConversation(LIST[1])
    expect(bench.conversations.value.find((c) => c.session_id === 's2')?.unread).toBe(0)
    api.fetchHistory.mockClear()
    api.listChanges.mockClear()
    const socket = StubSocket.made[0]
    expect(socket.url).toContain('/api/agent/ws/agent?token=t1')

    const s2 = { ...LIST[1], seq: 11, last_message: '在吗' }
    socket.frame({
      type: 'new_message',
      seq: 11,
      session_id: 's2',
      content: '在吗',
      conversation: s2,
      message: { id: 2, sender: 'customer', content: '在吗' },
    })
    socket.frame({
      type: 'new_message',
      seq: 12,
      session_id: 's1',
      content: '',
      conversation: { ...LIST[0], seq: 12, last_message: '[图片]', unread: 3 },
    })
    socket.frame({
      type: 'new_session',
      seq: 13,
      session_id: 's4',
      conversation: record('s4', 'waiting'),
    })
    socket.frame({ type: 'unknown_kind' })
    await flush()

    expect(calls(invoke, 'notify')).toEqual([
      { title: '新消息', body: '李四：（消息）' },
      { title: '新会话排队', body: '客户进入排队，请及时接入' },
    ])
    expect(api.fetchHistory).not.toHaveBeenCalled()
    expect(api.listChanges).not.toHaveBeenCalled()
    expect(bench.messages.value.map((m) => m.content)).toEqual(['history of s2', '在吗'])
    const byId = Object.fromEntries(bench.conversations.value.map((c) => [c.session_id, c]))
    expect(byId.s1.unread).toBe(3)
    expect(byId.s2.unread).toBe(0) // open: read
    expect(byId.s4.status).toBe('waiting')
    bench.stop()
  })

  it('an event without its record (older service) loads what changed', async () => {
    const { bench } = await loadWorkbench()
    bench.start()
    await flush()
    api.listChanges.mockClear()
    StubSocket.made[0].frame({ type: 'session_taken' })
    await flush()
    expect(api.listChanges).toHaveBeenCalledWith(10)
    bench.stop()
  })

  it('after a reconnect it fetches what it missed: list changes and newer messages', async () => {
    const { bench } = await loadWorkbench()
    bench.start()
    await flush()
    await bench.openConversation(LIST[1])
    StubSocket.made[0].onopen?.()
    api.listChanges.mockClear()
    api.fetchHistory.mockClear()
    api.fetchHistory.mockResolvedValueOnce({
      session: LIST[1],
      messages: [
        { id: 1, sender: 'customer', content: 'history of s2' },
        { id: 5, sender: 'customer', content: '断线时发来的' },
      ],
    })
    StubSocket.made[0].onclose?.({ code: 1006 })
    await new Promise((resolve) => setTimeout(resolve, 3100))
    StubSocket.made[1].onopen?.()
    await flush()
    expect(api.listChanges).toHaveBeenCalledWith(10)
    expect(api.fetchHistory).toHaveBeenCalledWith('s2', { after: 1 })
    expect(bench.messages.value.map((m) => m.content)).toEqual(['history of s2', '断线时发来的'])
    bench.stop()
  }, 10000)

  it('polls the list every 5000 ms until stopped', async () => {
    vi.useFakeTimers()
    try {
      const { bench } = await loadWorkbench()
      bench.start()
      vi.advanceTimersByTime(15000)
      expect(api.listChanges).toHaveBeenCalledTimes(4)
      bench.stop()
      vi.advanceTimersByTime(15000)
      expect(api.listChanges).toHaveBeenCalledTimes(4)
    } finally {
      vi.useRealTimers()
    }
  })

  it('closing sends category + full-width colon + text, or a bare colon without category', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    bench.closeDialog.open = true
    bench.closeDialog.text = '  已解决 '
    await bench.submitClose()
    expect(api.closeConversation).toHaveBeenLastCalledWith('s2', '：  已解决 ')
    expect(bench.current.value).toBeNull()
    expect(bench.closeDialog.open).toBe(false)

    await bench.openConversation(LIST[1])
    bench.closeDialog.category = '售后问题'
    bench.closeDialog.text = '退款'
    await bench.submitClose()
    expect(api.closeConversation).toHaveBeenLastCalledWith('s2', '售后问题：退款')
    expect(bench.closeDialog.category).toBe('售后问题')
  })

  it('a failed close leaves the dialog open', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    api.closeConversation.mockRejectedValueOnce(new Error('x'))
    bench.closeDialog.open = true
    bench.closeDialog.text = '小结'
    await bench.submitClose()
    expect(bench.closeDialog.open).toBe(true)
    expect(bench.current.value).not.toBeNull()
  })

  it.each([
    [50 * 1024 * 1024, true],
    [50 * 1024 * 1024 + 1, false],
  ])('a file of %i bytes is uploaded: %s', async (size, uploaded) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    api.uploadChatFile.mockResolvedValue({ url: '/u/1', media_type: 'file', file_name: 'a.bin' })
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    const file = new File(['x'], 'a.bin')
    Object.defineProperty(file, 'size', { value: size })
    await bench.sendFile(file)
    expect(api.uploadChatFile).toHaveBeenCalledTimes(uploaded ? 1 : 0)
    if (uploaded) {
      expect(api.sendAgentMedia).toHaveBeenCalledWith(
        's2',
        { content: '', media_type: 'file', media_url: '/u/1', file_name: 'a.bin', file_size: size },
        expect.any(String),
      )
    } else {
      expect(alert).toHaveBeenCalledWith('文件不能超过 50MB')
    }
  })

  it('a refused text send says so on its message, and a retry sends it under the same id', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    api.sendAgentText.mockRejectedValueOnce(new HttpError('会话已结束', 409))
    bench.reply.value = '  您好  '
    await bench.sendText()
    expect(bench.reply.value).toBe('')
    const failed = bench.messages.value[1]
    expect(failed).toMatchObject({
      content: '您好',
      state: 'failed',
      error: '发送失败：会话已结束',
    })

    api.sendAgentText.mockResolvedValueOnce({
      message: { id: 9, sender: 'agent', content: '您好', client_msg_id: failed.client_msg_id },
    })
    await bench.retry(failed)
    expect(api.sendAgentText).toHaveBeenLastCalledWith('s2', '您好', failed.client_msg_id)
    expect(bench.messages.value[1]).toMatchObject({ id: 9, content: '您好' })
    expect(bench.messages.value[1].state).toBeUndefined()
  })

  it('a send without an answer stays marked as sending and goes again on reconnect', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    api.sendAgentText.mockRejectedValueOnce(new HttpError('Failed to fetch', 0))
    bench.reply.value = '在的'
    await bench.sendText()
    const pending = bench.messages.value[1]
    expect(pending.state).toBe('sending')

    api.sendAgentText.mockResolvedValueOnce({
      message: { id: 3, sender: 'agent', content: '在的', client_msg_id: pending.client_msg_id },
    })
    await bench.resync()
    await flush()
    expect(api.sendAgentText).toHaveBeenCalledTimes(2)
    expect(api.sendAgentText.mock.calls[1][2]).toBe(pending.client_msg_id)
    expect(bench.messages.value.filter((m) => m.content === '在的')).toHaveLength(1)
    expect(bench.messages.value[1].state).toBeUndefined()
  })

  it('keeps a draft per conversation across switching and a reload', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    bench.reply.value = '稍等，我查一下'
    await flush()
    await bench.openConversation(LIST[2])
    expect(bench.reply.value).toBe('')
    await bench.openConversation(LIST[1])
    expect(bench.reply.value).toBe('稍等，我查一下')

    const reloaded = (await loadWorkbench()).bench
    await reloaded.openConversation(LIST[1])
    expect(reloaded.reply.value).toBe('稍等，我查一下')
    api.sendAgentText.mockResolvedValueOnce({})
    await reloaded.sendText()
    await reloaded.openConversation(LIST[2])
    await reloaded.openConversation(LIST[1])
    expect(reloaded.reply.value).toBe('')
  })

  it('opens on the newest page and loads older pages on demand', async () => {
    const { bench } = await loadWorkbench()
    api.fetchHistory.mockResolvedValueOnce({
      session: LIST[1],
      messages: [{ id: 51, sender: 'customer', content: '新' }],
      has_more: true,
    })
    await bench.openConversation(LIST[1])
    expect(api.fetchHistory).toHaveBeenLastCalledWith('s2', { limit: 50 })
    api.fetchHistory.mockResolvedValueOnce({
      session: LIST[1],
      messages: [{ id: 50, sender: 'customer', content: '旧' }],
      has_more: false,
    })
    expect(await bench.loadOlder()).toBe(true)
    expect(api.fetchHistory).toHaveBeenLastCalledWith('s2', { limit: 50, before: 51 })
    expect(bench.messages.value.map((m) => m.content)).toEqual(['旧', '新'])
    expect(await bench.loadOlder()).toBe(false)
  })

  it('a link without a title uses its address as title and 链接 as caption', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    bench.linkPanel.open = true
    bench.linkPanel.url = ' https://a.cn/x '
    await bench.sendLink()
    expect(api.sendAgentMedia).toHaveBeenCalledWith(
      's2',
      {
        content: '链接',
        media_type: 'link',
        media_url: 'https://a.cn/x',
        file_name: 'https://a.cn/x',
        file_size: 0,
      },
      expect.any(String),
    )
    expect(bench.linkPanel).toEqual({ open: false, title: '', url: '' })
  })

  it('a refused media message is marked and explained on the message', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[1])
    api.sendAgentMedia.mockRejectedValueOnce(new HttpError('not active', 409))
    await bench.sendMedia({ media_type: 'image', media_url: '/u/p.png', file_name: 'p.png' })
    expect(bench.messages.value[1]).toMatchObject({
      state: 'failed',
      error: '媒体消息发送失败，请确认会话仍为“进行中”后重试',
    })
  })

  it('accepting reloads the list and opens the conversation again', async () => {
    const { bench } = await loadWorkbench()
    await bench.openConversation(LIST[0])
    api.fetchHistory.mockClear()
    await bench.accept()
    expect(api.acceptConversation).toHaveBeenCalledWith('s1')
    expect(api.fetchHistory).toHaveBeenCalledWith('s1', { limit: 50 })
  })
})
