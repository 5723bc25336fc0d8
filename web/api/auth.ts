import { http } from '../app/http'

/** Answer of POST /login. */
export interface LoginAnswer {
  token: string
  role: string
  nickname: string
}

/**
 * Usage record of GET /billing/usage. Sign-in reads only who the token belongs to; the
 * billing page reads the plan fields.
 */
export interface UsageRecord {
  role: string
  nickname: string
  username: string
  [field: string]: unknown
}

/** Username and password are sent exactly as typed. */
export function login(username: string, password: string): Promise<LoginAnswer> {
  return http.post<LoginAnswer>('/login', { username, password })
}

export function fetchUsage(): Promise<UsageRecord> {
  return http.get<UsageRecord>('/billing/usage')
}

/**
 * Ends the session on the service (its live sockets close too). Signing out goes on whatever
 * the answer, so a failure here is swallowed.
 */
export async function logout(): Promise<void> {
  try {
    await http.post('/logout', {})
  } catch {
    // The token is dropped locally anyway.
  }
}
