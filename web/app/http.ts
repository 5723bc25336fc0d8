import { apiBase } from './apiBase'
import { loadPage } from './pageLoad'
import { clearSession, readToken, signInPathFor } from './session'

export const DEFAULT_TIMEOUT_MS = 15000

/** Query values; `undefined` and `null` are left out, empty strings are sent as empty values. */
export type QueryParams = Record<string, string | number | boolean | null | undefined>

export interface RequestOptions {
  params?: QueryParams
  /** Resolve with the answer's bytes (a Blob) instead of parsed JSON. */
  binary?: boolean
  /** Milliseconds before the call gives up; 15000 unless given. */
  timeoutMs?: number
}

/** A plain object is sent as JSON, a FormData as multipart. */
export type RequestBody = object | FormData | undefined

/** The one error every failed call rejects with; its message is what the user is shown. */
export class HttpError extends Error {
  /** HTTP status, or 0 when no answer arrived (time-out, network failure). */
  readonly status: number

  constructor(message: string, status: number) {
    super(message)
    this.name = 'HttpError'
    this.status = status
  }
}

export const FALLBACK_ERROR_TEXT = '请求失败'

/** The text a user sees for a failure: `detail`, else the transport's description, else 请求失败. */
export function errorText(body: unknown, transportDescription: string | undefined): string {
  const detail = isRecord(body) ? body.detail : undefined
  const hasDetail =
    detail !== undefined &&
    detail !== null &&
    detail !== '' &&
    !(Array.isArray(detail) && detail.length === 0)
  if (hasDetail) return typeof detail === 'string' ? detail : FALLBACK_ERROR_TEXT
  return transportDescription || FALLBACK_ERROR_TEXT
}

/** The text any thrown value carries, for pages that show an error. */
export function messageOf(err: unknown): string {
  if (err instanceof Error && err.message) return err.message
  if (typeof err === 'string' && err) return err
  return FALLBACK_ERROR_TEXT
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function buildUrl(base: string, path: string, params?: QueryParams): string {
  let url = base + path
  if (params) {
    const query = new URLSearchParams()
    for (const [name, value] of Object.entries(params)) {
      if (value === undefined || value === null) continue
      query.append(name, String(value))
    }
    const text = query.toString()
    if (text) url += (url.includes('?') ? '&' : '?') + text
  }
  return url
}

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text()
  if (!text) return null
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

function signOutAfter401(): void {
  clearSession()
  loadPage(signInPathFor(window.location.pathname))
}

export interface HttpClient {
  readonly baseUrl: string
  get<T = unknown>(path: string, options?: RequestOptions): Promise<T>
  post<T = unknown>(path: string, body?: RequestBody, options?: RequestOptions): Promise<T>
  put<T = unknown>(path: string, body?: RequestBody, options?: RequestOptions): Promise<T>
  delete<T = unknown>(path: string, options?: RequestOptions): Promise<T>
}

/** Builds a client whose calls go to `baseUrl` + path. The app uses the single `http` below. */
export function createHttpClient(
  baseUrl: string,
  defaultTimeoutMs = DEFAULT_TIMEOUT_MS,
): HttpClient {
  async function request<T>(
    method: string,
    path: string,
    body: RequestBody,
    options: RequestOptions = {},
  ): Promise<T> {
    const headers: Record<string, string> = { Accept: 'application/json' }
    // Read per request: a token stored by a sign-in page is used by the very next call.
    const token = readToken()
    if (token) headers.Authorization = 'Bearer ' + token

    let payload: BodyInit | undefined
    if (body instanceof FormData) {
      payload = body // the browser writes the multipart boundary itself
    } else if (body !== undefined) {
      headers['Content-Type'] = 'application/json'
      payload = JSON.stringify(body)
    }

    const timeoutMs = options.timeoutMs ?? defaultTimeoutMs
    const controller = new AbortController()
    let timedOut = false
    const timer = setTimeout(() => {
      timedOut = true
      controller.abort()
    }, timeoutMs)

    let response: Response
    try {
      response = await fetch(buildUrl(baseUrl, path, options.params), {
        method,
        headers,
        body: payload,
        signal: controller.signal,
      })
    } catch (err) {
      clearTimeout(timer)
      const description = timedOut
        ? `timeout of ${timeoutMs}ms exceeded`
        : err instanceof Error
          ? err.message
          : undefined
      throw new HttpError(errorText(undefined, description), 0)
    }

    try {
      if (response.ok) {
        return (options.binary ? await response.blob() : await readBody(response)) as T
      }
      const errorBody = await readBody(response).catch(() => null)
      if (response.status === 401) signOutAfter401()
      throw new HttpError(
        errorText(errorBody, `Request failed with status code ${response.status}`),
        response.status,
      )
    } catch (err) {
      if (err instanceof HttpError) throw err
      const description = timedOut ? `timeout of ${timeoutMs}ms exceeded` : messageOf(err)
      throw new HttpError(description, response.ok ? 0 : response.status)
    } finally {
      clearTimeout(timer)
    }
  }

  return {
    baseUrl,
    get: (path, options) => request('GET', path, undefined, options),
    post: (path, body, options) => request('POST', path, body, options),
    put: (path, body, options) => request('PUT', path, body, options),
    delete: (path, options) => request('DELETE', path, undefined, options),
  }
}

/** The one HTTP client of the front end. Its base is fixed now; a new server address needs a reload. */
export const http: HttpClient = createHttpClient(apiBase() + '/api')
