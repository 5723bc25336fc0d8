import { onMounted } from 'vue'
import type { Ref } from 'vue'
import { useRouter } from 'vue-router'
import { fetchUsage } from '../../api/auth'
import { ROLE_KEY, TOKEN_KEY, NICKNAME_KEY } from '../../app/storageKeys'

export const PASSWORDLESS_FAILED = '免密登录失效，请手动登录'

/**
 * The raw token value of an address fragment: the first `token=` followed by one or more
 * characters other than `&`. Null when there is none.
 */
export function fragmentToken(fragment: string): string | null {
  const match = /token=([^&]+)/.exec(fragment)
  return match ? match[1] : null
}

function clearFragment(): void {
  const { pathname, search } = window.location
  window.history.replaceState(window.history.state, '', pathname + search)
}

/**
 * Console entry with a session token handed over in the address (`#token=…`), run once when
 * the administrator sign-in page is shown. Failures land in `error`.
 */
export function usePasswordlessEntry(error: Ref<string>): void {
  const router = useRouter()

  async function enter(raw: string): Promise<void> {
    try {
      localStorage.setItem(TOKEN_KEY, decodeURIComponent(raw))
      const usage = await fetchUsage()
      if (usage.role !== 'admin' && usage.role !== 'superadmin')
        throw new Error('not an administrator')
      localStorage.setItem(ROLE_KEY, usage.role)
      localStorage.setItem(NICKNAME_KEY, usage.nickname || usage.username || '')
      await router.replace('/admin/dashboard')
    } catch {
      localStorage.removeItem(TOKEN_KEY)
      clearFragment()
      error.value = PASSWORDLESS_FAILED
    }
  }

  onMounted(() => {
    const raw = fragmentToken(window.location.hash)
    if (raw !== null) void enter(raw)
  })
}
