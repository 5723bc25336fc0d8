import { isRole } from './session'
import type { Role } from './session'
import { ROLE_KEY, TOKEN_KEY } from './storageKeys'
import { readKey } from './session'

/** What the guard needs to know about a navigation target (its meta already merged). */
export interface GuardTarget {
  path: string
  /** Path, query and fragment. */
  fullPath: string
  meta: { auth?: boolean; role?: readonly Role[] }
}

export interface GuardRedirect {
  path: string
  query?: Record<string, string>
  /** Remove the stored token and role before redirecting. */
  signOut?: boolean
}

function toSignIn(target: GuardTarget, signOut: boolean): GuardRedirect {
  const redirect: GuardRedirect = {
    path: target.path.startsWith('/admin') ? '/admin/login' : '/agent/login',
    query: { redirect: target.fullPath },
  }
  if (signOut) redirect.signOut = true
  return redirect
}

/**
 * Decides where a navigation goes; null lets it through.
 *
 * A stored role that is not one of the known roles cannot be sent anywhere useful (the
 * workbench would send it on to itself for ever), so it is treated as a stale session:
 * sign out and go to the matching sign-in page.
 */
export function decideRoute(
  target: GuardTarget,
  storage: Pick<Storage, 'getItem'>,
): GuardRedirect | null {
  const token = readKey(storage, TOKEN_KEY)
  if (target.meta.auth && !token) return toSignIn(target, false)

  const allowed = target.meta.role
  if (allowed) {
    const role = readKey(storage, ROLE_KEY)
    if (role === null || (allowed as readonly string[]).includes(role)) return null
    if (!isRole(role)) return toSignIn(target, true)
    return { path: role === 'agent' ? '/agent' : '/admin/dashboard' }
  }
  return null
}
