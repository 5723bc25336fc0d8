import { ref } from 'vue'
import type { Ref } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { login } from '../../api/auth'
import { messageOf } from '../../app/http'
import { storeSession } from '../../app/session'

export interface SignInForm {
  username: Ref<string>
  password: Ref<string>
  busy: Ref<boolean>
  /** Empty: no error line. */
  error: Ref<string>
  submit(): Promise<void>
}

export interface SignInRules {
  /** Where to go when the address carries no usable `redirect`. */
  home: string
  /** Roles this page accepts; others are refused with `refusal` and nothing is stored. */
  acceptedRoles?: readonly string[]
  refusal?: string
}

/**
 * Only in-app paths are followed, so a crafted sign-in link cannot send a freshly signed-in
 * user to another site.
 */
export function safeRedirect(value: unknown): string | null {
  if (typeof value !== 'string' || !value.startsWith('/')) return null
  if (value.startsWith('//') || value.startsWith('/\\')) return null
  return value
}

/** State and submit step of a sign-in form. */
export function useSignIn(rules: SignInRules): SignInForm {
  const route = useRoute()
  const router = useRouter()
  const username = ref('')
  const password = ref('')
  const busy = ref(false)
  const error = ref('')

  async function submit(): Promise<void> {
    error.value = ''
    busy.value = true
    try {
      const answer = await login(username.value, password.value)
      if (rules.acceptedRoles && !rules.acceptedRoles.includes(answer.role)) {
        error.value = rules.refusal ?? ''
        return
      }
      storeSession({ token: answer.token, role: answer.role, nickname: answer.nickname })
      await router.replace(safeRedirect(route.query.redirect) ?? rules.home)
    } catch (err) {
      error.value = messageOf(err)
    } finally {
      busy.value = false
    }
  }

  return { username, password, busy, error, submit }
}
