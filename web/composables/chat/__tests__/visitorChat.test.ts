import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { chatText, initialLanguage } from '../chatTexts'
import { maskPhone, usePhoneBinding } from '../usePhoneBinding'
import {
  canReadAloud,
  newClientId,
  useVisitorChat,
  visitorSocketUrl,
  type VisitorSocketLike,
} from '../useVisitorChat'

const api = vi.hoisted(() => ({
  startChatSession: vi.fn(),
  fetchMissedEvents: vi.fn(),
  uploadChatFile: vi.fn(),
  recogniseSpeech: vi.fn(),
  requestSmsCode: vi.fn(),
  checkSmsCode: vi.fn(),
  fetchSpeech: vi.fn(),
}))
vi.mock('../../../api/chat', () => api)

class FakeSocket implements VisitorSocketLike {
  readyState = 0
  onopen: ((event: Event) => void) | null = null
  onmessage: ((event: MessageEvent) => void) | null = null
  onclose: ((event: CloseEvent) => void) | null = null
  sent: unknown[] = []
  constructor(readonly url: string) {}
  send(data: string): void {
    this.sent.push(JSON.parse(data))
  }
  close(): void {
    this.readyState = 3
    this.onclose?.({ code: 1000 } as CloseEvent)
  }
  open(): void {
    this.readyState = 1
    this.onopen?.(new Event('open'))
  }
  frame(frame: object): void {
    this.onmessage?.({ data: JSON.stringify(frame) } as MessageEvent)
  }
  drop(): void {
    this.readyState = 3
    this.onclose?.({ code: 1006 } as CloseEvent)
  }
}

async function startChat(answer: object = {}) {
  api.startChatSession.mockResolvedValue({
    session_id: 'v1',
    status: 'ai',
    quick_questions: ['营业时间？'],
    reused: false,
    welcome: '您好，我是智能客服',
    ...answer,
  })
  const sockets: FakeSocket[] = []
  const chat = useVisitorChat({
    openSocket: (url) => {
      const socket = new FakeSocket(url)
      sockets.push(socket)
      return socket
    },
  })
  await chat.start()
  sockets[0]?.open()
  return { chat, sockets, socket: () => sockets[sockets.length - 1] }
}

beforeEach(() => {
  for (const fn of Object.values(api)) fn.mockReset()
  localStorage.setItem('ycy_lang', 'zh')
})

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
})

describe('chat texts', () => {
  it.each([
    ['zh', 'agentJoined', { a: '小王' }, '已接入人工客服「小王」'],
    ['en', 'agentJoined', { a: 'Wang' }, 'Connected to agent「Wang」'],
    ['en', 'waitingPlaceholder', {}, 'In queue, agent will join shortly...'],
    ['fr', 'send', {}, '发送'],
    ['en', 'noSuchKey', {}, 'noSuchKey'],
  ])('%s %s', (lang, key, values, expected) => {
    expect(chatText(lang, key, values)).toBe(expected)
  })

  it.each([
    [null, 'zh-CN', 'zh'],
    [null, 'en-US', 'en'],
    ['en', 'zh-CN', 'en'],
    ['de', 'en-US', 'zh'],
  ])('stored %j with browser %s starts in %s', (stored, browser, expected) => {
    expect(initialLanguage(stored, browser)).toBe(expected)
  })

  it('placeholders follow recording and waiting', async () => {
    const { chat, socket } = await startChat()
    expect(chat.placeholder.value).toBe('请输入您的问题')
    socket().frame({ type: 'transfer_result', status: 'waiting' })
    expect(chat.placeholder.value).toBe('已排队，人工客服将尽快接入...')
    chat.leave()
  })
})

describe('small rules', () => {
  it.each([
    ['13812345678', '138****5678'],
    ['1381234567', '1381234567'],
    ['+8613812345678', '+8613812345678'],
  ])('mask %s', (phone, shown) => {
    expect(maskPhone(phone)).toBe(shown)
  })

  it.each([
    ['一二三四五六七八', false],
    ['一二三四五六七八九', true],
  ])('read aloud for %s: %s', (content, offered) => {
    expect(canReadAloud({ sender: 'ai', content })).toBe(offered)
    expect(canReadAloud({ sender: 'agent', content })).toBe(false)
  })

  it('client ids are c + base-36 time + random part', () => {
    expect(newClientId(1700000000000, 0.123456789)).toBe('c' + 'loyw3v28' + '4fzzzxjy')
  })

  it('socket address follows the page scheme', () => {
    expect(visitorSocketUrl({ protocol: 'https:', host: 'k.cn' }, 'a b')).toBe(
      'wss://k.cn/api/ws/chat/a%20b',
    )
  })
})

describe('visitor conversation', () => {
  it('creates the conversation with the stored phone and id, then greets', async () => {
    localStorage.setItem('customer_phone', '13812345678')
    localStorage.setItem('ycy_session_id', 'old')
    const { chat } = await startChat()
    const body = api.startChatSession.mock.calls[0][0]
    expect(body).toMatchObject({ customer_phone: '13812345678', session_id: 'old', lang: 'zh' })
    expect(body.source).toBe(window.location.href)
    expect(body.client_id).toMatch(/^c[0-9a-z]+$/)
    expect(localStorage.getItem('ycy_session_id')).toBe('v1')
    expect(chat.messages.value).toEqual([{ sender: 'system', content: '您好，我是智能客服' }])
    expect(chat.phone.bar.bound).toBe(true)
    chat.leave()
  })

  it('a continued conversation adds no welcome line', async () => {
    const { chat } = await startChat({ reused: true })
    expect(chat.messages.value).toEqual([])
    chat.leave()
  })

  it('a reloaded page continuing an agent conversation names that agent', async () => {
    const { chat } = await startChat({ reused: true, status: 'active', agent: '小王' })
    expect(chat.status.value).toBe('active')
    expect(chat.agentName.value).toBe('小王')
    chat.leave()
  })

  it('a failed creation opens no socket', async () => {
    api.startChatSession.mockRejectedValue(new Error('down'))
    const openSocket = vi.fn()
    const chat = useVisitorChat({ openSocket })
    await chat.start()
    expect(openSocket).not.toHaveBeenCalled()
  })

  it('handles the frames the service sends', async () => {
    const { chat, socket } = await startChat()
    chat.send('营业时间？')
    expect(socket().sent).toEqual([
      { type: 'message', content: '营业时间？', client_msg_id: expect.any(String) },
    ])
    const own = chat.messages.value[1]
    expect(own.state).toBe('sending')
    socket().frame({
      type: 'message',
      sender: 'customer',
      content: '营业时间？',
      echo: true,
      client_msg_id: own.client_msg_id,
    })
    expect(chat.messages.value[1].state).toBeUndefined()
    socket().frame({ type: 'typing' })
    expect(chat.typing.value).toBe(true)
    socket().frame({ type: 'message', sender: 'ai', content: '9:00-18:00' })
    expect(chat.typing.value).toBe(false)
    socket().frame({ type: 'message', sender: 'customer', content: '另一端' })
    socket().frame({ type: 'transfer_result', status: 'ai' })
    socket().frame({ type: 'transfer_result', status: 'waiting' })
    socket().frame({ type: 'agent_joined', agent: '小王' })
    socket().frame({ type: 'message', sender: 'system', content: '系统提示' })
    expect(chat.status.value).toBe('active')
    expect(chat.messages.value.map((m) => [m.sender, m.content])).toEqual([
      ['system', '您好，我是智能客服'],
      ['customer', '营业时间？'],
      ['ai', '9:00-18:00'],
      ['customer', '另一端'],
      ['system', '已为您转接人工客服，请稍候...'],
      ['system', '已接入人工客服「小王」'],
      ['system', '系统提示'],
    ])
    expect(chat.messages.value[1].time).toMatch(/^\d\d:\d\d$/)
    chat.leave()
  })

  it.each([
    ['a hand-over', { type: 'transfer_result', status: 'waiting' }],
    ['an agent joining', { type: 'agent_joined', agent: '小王' }],
    ['a system message', { type: 'message', sender: 'system', content: '系统提示' }],
  ])('a system line after %s ends the bot typing', async (_, frame) => {
    const { chat, socket } = await startChat()
    socket().frame({ type: 'typing' })
    expect(chat.typing.value).toBe(true)
    socket().frame(frame)
    expect(chat.typing.value).toBe(false)
    chat.leave()
  })

  it('text typed while the socket is away waits as sending and goes on reconnect, once', async () => {
    vi.useFakeTimers()
    api.fetchMissedEvents.mockResolvedValue({ events: [], more: false })
    const { chat, sockets, socket } = await startChat()
    socket().drop()
    chat.reply.value = '你好'
    chat.send()
    expect(chat.reply.value).toBe('')
    expect(chat.messages.value[1]).toMatchObject({ content: '你好', state: 'sending' })
    expect(sockets[0].sent).toEqual([])
    vi.advanceTimersByTime(2000)
    sockets[1].open()
    await vi.runAllTimersAsync()
    expect(sockets[1].sent).toEqual([
      { type: 'message', content: '你好', client_msg_id: chat.messages.value[1].client_msg_id },
    ])
    chat.leave()
  })

  it('after a reconnect it applies the frames it missed once, in order', async () => {
    const { chat, sockets, socket } = await startChat({ seq: 4 })
    let answer: (value: unknown) => void = () => undefined
    api.fetchMissedEvents.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    socket().drop()
    await new Promise((resolve) => setTimeout(resolve, 2050))
    expect(sockets).toHaveLength(2)
    const live = sockets[sockets.length - 1]
    live.open()
    expect(api.fetchMissedEvents).toHaveBeenCalledWith('v1', 4)
    // A live frame arrives before the missed ones: it waits for them.
    live.frame({ type: 'message', seq: 7, sender: 'agent', content: '第三句' })
    answer({
      events: [
        { type: 'agent_joined', seq: 5, agent: '小王' },
        { type: 'message', seq: 6, sender: 'agent', content: '第二句' },
        { type: 'message', seq: 7, sender: 'agent', content: '第三句' },
      ],
      more: false,
    })
    await new Promise((resolve) => setTimeout(resolve, 0))
    live.frame({ type: 'message', seq: 6, sender: 'agent', content: '第二句' })
    expect(chat.messages.value.map((m) => m.content)).toEqual([
      '您好，我是智能客服',
      '已接入人工客服「小王」',
      '第二句',
      '第三句',
    ])
    expect(chat.status.value).toBe('active')
    chat.leave()
  }, 10000)

  it('a refused message says so and a retry sends it under the same id', async () => {
    const { chat, socket } = await startChat()
    chat.send('x'.repeat(10))
    const own = chat.messages.value[1]
    socket().frame({
      type: 'error',
      detail: '消息过长，请分段发送',
      client_msg_id: own.client_msg_id,
    })
    expect(chat.messages.value[1]).toMatchObject({ state: 'failed', error: '消息过长，请分段发送' })
    chat.retry(chat.messages.value[1])
    expect(chat.messages.value[1].state).toBe('sending')
    expect(socket().sent).toHaveLength(2)
    expect((socket().sent[1] as { client_msg_id: string }).client_msg_id).toBe(own.client_msg_id)
    chat.leave()
  })

  it('reconnects 2000 ms after a close, but not after its own', async () => {
    vi.useFakeTimers()
    const { chat, sockets, socket } = await startChat()
    socket().drop()
    vi.advanceTimersByTime(1999)
    expect(sockets).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(sockets).toHaveLength(2)
    expect(sockets[1].url).toMatch(/\/api\/ws\/chat\/v1$/)
    chat.leave()
    vi.advanceTimersByTime(10000)
    expect(sockets).toHaveLength(2)
  })

  it('a language switch closes, clears and continues without reconnect storms', async () => {
    vi.useFakeTimers()
    const { chat, sockets } = await startChat()
    api.startChatSession.mockResolvedValue({
      session_id: 'v1',
      status: 'ai',
      quick_questions: [],
      reused: true,
      welcome: '',
    })
    await chat.switchLanguage()
    expect(localStorage.getItem('ycy_lang')).toBe('en')
    expect(api.startChatSession.mock.calls[1][0]).toMatchObject({ lang: 'en', session_id: 'v1' })
    expect(chat.messages.value).toEqual([])
    vi.advanceTimersByTime(5000)
    expect(sockets).toHaveLength(2)
    chat.leave()
  })

  it('rating: opens 400 ms after the end, needs a star, closes on rate_ok', async () => {
    vi.useFakeTimers()
    const { chat, socket } = await startChat()
    socket().frame({ type: 'agent_ended' })
    expect(chat.status.value).toBe('closed')
    vi.advanceTimersByTime(399)
    expect(chat.rating.open).toBe(false)
    vi.advanceTimersByTime(1)
    expect(chat.rating.open).toBe(true)
    chat.submitRating()
    expect(socket().sent).toEqual([])
    chat.rating.stars = 4
    chat.rating.note = '很好'
    chat.submitRating()
    expect(socket().sent).toEqual([{ type: 'rate', star: 4, note: '很好' }])
    expect(chat.rating.open).toBe(true)
    socket().frame({ type: 'rate_ok' })
    expect(chat.rating.open).toBe(false)
    chat.leave()
  })

  it.each([
    [50 * 1024 * 1024, 1],
    [50 * 1024 * 1024 + 1, 0],
  ])('uploads a file of %i bytes %i times', async (size, uploads) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    api.uploadChatFile.mockResolvedValue({ url: '/u/9', media_type: 'image', file_name: '' })
    const { chat, socket } = await startChat()
    const file = new File(['x'], 'p.png')
    Object.defineProperty(file, 'size', { value: size })
    await chat.sendFile(file)
    expect(api.uploadChatFile).toHaveBeenCalledTimes(uploads)
    if (uploads) {
      expect(socket().sent).toEqual([
        {
          type: 'message',
          content: 'p.png',
          media_type: 'image',
          media_url: '/u/9',
          file_name: 'p.png',
          client_msg_id: expect.any(String),
        },
      ])
    } else {
      expect(alert).toHaveBeenCalledWith('文件不能超过 50MB')
    }
    expect(chat.uploading.value).toBe(false)
    chat.leave()
  })
})

describe('phone binding', () => {
  const text = (key: string) => chatText('zh', key)

  it('counts down 60 s after a sent code, then offers it again', async () => {
    vi.useFakeTimers()
    api.requestSmsCode.mockResolvedValue(null)
    const phone = usePhoneBinding(() => 'v1', text)
    phone.bar.phone = ' 13812345678 '
    await phone.getCode()
    expect(api.requestSmsCode).toHaveBeenCalledWith('v1', '13812345678')
    expect(phone.bar.countdown).toBe(60)
    vi.advanceTimersByTime(59000)
    expect(phone.bar.countdown).toBe(1)
    vi.advanceTimersByTime(1000)
    expect(phone.bar.countdown).toBe(0)
    phone.dispose()
  })

  it.each([
    ['12812345678', '请输入正确的手机号', 0],
    ['1381234567', '请输入正确的手机号', 0],
  ])('refuses %s', async (number, error, requests) => {
    const phone = usePhoneBinding(() => 'v1', text)
    phone.bar.phone = number
    await phone.getCode()
    expect(phone.bar.error).toBe(error)
    expect(api.requestSmsCode).toHaveBeenCalledTimes(requests)
  })

  it('a failed request shows its reason and starts no countdown', async () => {
    api.requestSmsCode.mockRejectedValue(new Error('请求过于频繁'))
    const phone = usePhoneBinding(() => 'v1', text)
    phone.bar.phone = '13812345678'
    await phone.getCode()
    expect(phone.bar.error).toBe('请求过于频繁')
    expect(phone.bar.countdown).toBe(0)
    expect(phone.bar.busy).toBe(false)
  })

  it('binds with a six-digit code and unbinds on change', async () => {
    api.checkSmsCode.mockResolvedValue(null)
    const phone = usePhoneBinding(() => 'v1', text)
    phone.bar.phone = '13812345678'
    phone.bar.code = '12345'
    await phone.bind()
    expect(phone.bar.error).toBe('请输入 6 位验证码')
    phone.bar.code = '123456'
    await phone.bind()
    expect(api.checkSmsCode).toHaveBeenCalledWith('v1', '13812345678', '123456')
    expect(phone.bar.bound).toBe(true)
    expect(localStorage.getItem('customer_phone')).toBe('13812345678')
    phone.change()
    expect(phone.bar).toMatchObject({ bound: false, phone: '', code: '' })
    expect(localStorage.getItem('customer_phone')).toBeNull()
  })

  it('a wrong code shows the service reason, or 验证失败', async () => {
    api.checkSmsCode.mockRejectedValueOnce(new Error('验证码错误')).mockRejectedValueOnce({})
    const phone = usePhoneBinding(() => 'v1', text)
    phone.bar.phone = '13812345678'
    phone.bar.code = '000000'
    await phone.bind()
    expect(phone.bar.error).toBe('验证码错误')
    await phone.bind()
    expect(phone.bar.error).toBe('验证失败')
    expect(phone.bar.bound).toBe(false)
  })
})
