import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../pageLoad', () => ({ loadPage: vi.fn(), reloadPage: vi.fn() }))

import { createHttpClient, errorText, HttpError } from '../http'
import { loadPage } from '../pageLoad'

type FetchArgs = [string, RequestInit]

function jsonAnswer(status: number, body: unknown): Response {
  return new Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  })
}

function stubFetch(...answers: Array<Response | Error>) {
  const fetchMock = vi.fn<(...args: FetchArgs) => Promise<Response>>()
  for (const answer of answers) {
    if (answer instanceof Error) fetchMock.mockRejectedValueOnce(answer)
    else fetchMock.mockResolvedValueOnce(answer)
  }
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

function headersOf(init: RequestInit): Record<string, string> {
  return init.headers as Record<string, string>
}

beforeEach(() => {
  localStorage.clear()
  window.history.replaceState(null, '', '/')
  vi.mocked(loadPage).mockClear()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('error text', () => {
  it.each([
    ['detail string', { detail: '账号或密码错误' }, 'x', '账号或密码错误'],
    [
      'detail list',
      { detail: [{ loc: ['body', 'name'], msg: 'field required' }] },
      'x',
      '请求失败',
    ],
    ['detail object', { detail: { code: 1 } }, 'x', '请求失败'],
    [
      'empty detail falls back to transport',
      { detail: '' },
      'Request failed with status code 500',
      'Request failed with status code 500',
    ],
    ['no body', null, 'Failed to fetch', 'Failed to fetch'],
    ['nothing at all', null, undefined, '请求失败'],
    ['text body', '<html>bad gateway</html>', '', '请求失败'],
  ])('%s', (_name, body, transport, expected) => {
    expect(errorText(body, transport)).toBe(expected)
  })
})

describe('HTTP client', () => {
  const client = () => createHttpClient('http://api.test/api')

  it('resolves with the parsed body only', async () => {
    const fetchMock = stubFetch(jsonAnswer(200, { items: [1, 2], total: 2 }))
    await expect(client().get('/agent/sessions')).resolves.toEqual({ items: [1, 2], total: 2 })
    expect(fetchMock.mock.calls[0][0]).toBe('http://api.test/api/agent/sessions')
  })

  it('reads the token afresh for every request', async () => {
    const fetchMock = stubFetch(jsonAnswer(200, {}), jsonAnswer(200, {}), jsonAnswer(200, {}))
    const http = client()
    await http.get('/a')
    localStorage.setItem('ycy_token', 'fresh-token')
    await http.get('/b')
    localStorage.setItem('ycy_token', '')
    await http.get('/c')
    expect(headersOf(fetchMock.mock.calls[0][1]).Authorization).toBeUndefined()
    expect(headersOf(fetchMock.mock.calls[1][1]).Authorization).toBe('Bearer fresh-token')
    expect(headersOf(fetchMock.mock.calls[2][1]).Authorization).toBeUndefined()
  })

  it('sends query parameters, leaving out absent ones and keeping empty ones', async () => {
    const fetchMock = stubFetch(jsonAnswer(200, []))
    await client().get('/logs', {
      params: { q: 'a b&c', page: 2, status: '', missing: undefined, none: null },
    })
    expect(fetchMock.mock.calls[0][0]).toBe('http://api.test/api/logs?q=a+b%26c&page=2&status=')
  })

  it('sends a plain object as JSON and form data as multipart', async () => {
    const fetchMock = stubFetch(jsonAnswer(200, { ok: true }), jsonAnswer(200, { url: 'u' }))
    await client().post('/login', { username: 'admin', password: ' p ' })
    const form = new FormData()
    form.append('file', new Blob(['x']), 'a.txt')
    await client().post('/upload', form, { params: { folder: 'kb' } })

    const [, jsonInit] = fetchMock.mock.calls[0]
    expect(jsonInit.method).toBe('POST')
    expect(headersOf(jsonInit)['Content-Type']).toBe('application/json')
    expect(jsonInit.body).toBe('{"username":"admin","password":" p "}')

    const [url, formInit] = fetchMock.mock.calls[1]
    expect(url).toBe('http://api.test/api/upload?folder=kb')
    expect(formInit.body).toBe(form)
    expect(headersOf(formInit)['Content-Type']).toBeUndefined()
  })

  it('resolves a binary answer with its bytes', async () => {
    stubFetch(
      new Response('id,name\n1,a\n', { status: 200, headers: { 'Content-Type': 'text/csv' } }),
    )
    const blob = await client().get<Blob>('/logs/export', { binary: true, timeoutMs: 30000 })
    expect(blob.type).toBe('text/csv')
    expect(await blob.text()).toBe('id,name\n1,a\n')
  })

  it.each([
    ['detail string', jsonAnswer(400, { detail: '名称不能为空' }), '名称不能为空', 400],
    ['detail list', jsonAnswer(422, { detail: [{ msg: 'x' }] }), '请求失败', 422],
    ['no detail', jsonAnswer(500, {}), 'Request failed with status code 500', 500],
    ['network failure', new TypeError('Failed to fetch'), 'Failed to fetch', 0],
  ])('rejects on %s with the error text', async (_name, answer, message, status) => {
    stubFetch(answer)
    const failure = client().put('/bots/1', { name: '' })
    await expect(failure).rejects.toBeInstanceOf(HttpError)
    await expect(failure).rejects.toMatchObject({ message, status })
    expect(loadPage).not.toHaveBeenCalled()
  })

  it.each([
    ['default', undefined, 15000],
    ['per call', 30000, 30000],
  ])('times out (%s) with the transport description', async (_name, timeoutMs, waited) => {
    vi.useFakeTimers()
    vi.stubGlobal(
      'fetch',
      vi.fn((_url: string, init: RequestInit) => {
        return new Promise<Response>((_resolve, reject) => {
          init.signal?.addEventListener('abort', () =>
            reject(new DOMException('aborted', 'AbortError')),
          )
        })
      }),
    )
    const failure = client().get('/bi/ask', timeoutMs ? { timeoutMs } : {})
    const settled = vi.fn()
    failure.catch(settled)
    await vi.advanceTimersByTimeAsync(waited - 1)
    expect(settled).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await expect(failure).rejects.toThrow(`timeout of ${waited}ms exceeded`)
  })

  it.each([
    ['/admin/bi', '/admin/login'],
    ['/admin/login', '/admin/login'],
    ['/chat', '/agent/login'],
    ['/agent', '/agent/login'],
  ])('a 401 on %s clears token and role and loads %s', async (path, signIn) => {
    window.history.replaceState(null, '', path)
    localStorage.setItem('ycy_token', 't')
    localStorage.setItem('ycy_role', 'admin')
    localStorage.setItem('ycy_nickname', '小王')
    stubFetch(jsonAnswer(401, { detail: '登录已过期' }))

    await expect(client().get('/billing/usage')).rejects.toThrow('登录已过期')
    expect(localStorage.getItem('ycy_token')).toBeNull()
    expect(localStorage.getItem('ycy_role')).toBeNull()
    expect(localStorage.getItem('ycy_nickname')).toBe('小王')
    expect(loadPage).toHaveBeenCalledWith(signIn)
  })
})
