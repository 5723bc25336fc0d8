import { NICKNAME_KEY, ROLE_KEY, TOKEN_KEY } from './storageKeys'

/** Roles the backend issues. */
export type Role = 'agent' | 'admin' | 'superadmin'

export const ROLES: readonly Role[] = ['agent', 'admin', 'superadmin']

/** Labels the console shows for each role. */
export const ROLE_LABELS: Record<Role, string> = {
  agent: '坐席',
  admin: '管理员',
  superadmin: '平台运营',
}

export function isRole(value: unknown): value is Role {
  return typeof value === 'string' && (ROLES as readonly string[]).includes(value)
}

/** Reads a key; an empty string counts as absent. */
export function readKey(storage: Pick<Storage, 'getItem'>, key: string): string | null {
  const value = storage.getItem(key)
  return value ? value : null
}

export function readToken(): string | null {
  return readKey(localStorage, TOKEN_KEY)
}

export function readRole(): string | null {
  return readKey(localStorage, ROLE_KEY)
}

export function readNickname(): string | null {
  return readKey(localStorage, NICKNAME_KEY)
}

export interface SignedInUser {
  token: string
  role: string
  nickname: string
}

/** Signing in is writing these three keys. */
export function storeSession(user: SignedInUser): void {
  localStorage.setItem(TOKEN_KEY, user.token)
  localStorage.setItem(ROLE_KEY, user.role)
  localStorage.setItem(NICKNAME_KEY, user.nickname)
}

/** Sign-out removes only the token and the role; the nickname stays for the next sign-in. */
export function clearSession(): void {
  localStorage.removeItem(TOKEN_KEY)
  localStorage.removeItem(ROLE_KEY)
}

/** The sign-in page that belongs to a path: console paths use the administrator page. */
export function signInPathFor(path: string): '/admin/login' | '/agent/login' {
  return path.startsWith('/admin') ? '/admin/login' : '/agent/login'
}
