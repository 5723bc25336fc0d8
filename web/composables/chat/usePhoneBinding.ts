import { reactive } from 'vue'
import { checkSmsCode, requestSmsCode } from '../../api/chat'

export const CUSTOMER_PHONE_KEY = 'customer_phone'
export const SMS_COUNTDOWN_SECONDS = 60
const MOBILE_PATTERN = /^1[3-9]\d{9}$/
const CODE_PATTERN = /^\d{6}$/

/** 13812345678 → 138****5678; anything that is not eleven digits is shown as it is. */
export function maskPhone(phone: string): string {
  return /^\d{11}$/.test(phone) ? phone.slice(0, 3) + '****' + phone.slice(7) : phone
}

export function isMobileNumber(phone: string): boolean {
  return MOBILE_PATTERN.test(phone)
}

function reasonOf(err: unknown): string {
  return err instanceof Error ? err.message : ''
}

export interface PhoneBar {
  phone: string
  code: string
  bound: boolean
  busy: boolean
  countdown: number
  error: string
}

/**
 * The chat page's phone bar: request an SMS code (then wait 60 s before the next), check it,
 * and keep the bound number under `customer_phone` for the next conversation creation.
 * `text` supplies the page's texts in its current language.
 */
export function usePhoneBinding(sessionId: () => string, text: (key: string) => string) {
  const stored = localStorage.getItem(CUSTOMER_PHONE_KEY) ?? ''
  const bar = reactive<PhoneBar>({
    phone: stored,
    code: '',
    bound: stored !== '',
    busy: false,
    countdown: 0,
    error: '',
  })
  let ticker: ReturnType<typeof setInterval> | undefined

  function startCountdown(): void {
    bar.countdown = SMS_COUNTDOWN_SECONDS
    if (ticker !== undefined) clearInterval(ticker)
    ticker = setInterval(() => {
      bar.countdown -= 1
      if (bar.countdown <= 0) {
        bar.countdown = 0
        clearInterval(ticker)
        ticker = undefined
      }
    }, 1000)
  }

  async function getCode(): Promise<void> {
    const phone = bar.phone.trim()
    if (!isMobileNumber(phone)) {
      bar.error = text('phoneErr')
      return
    }
    bar.error = ''
    bar.busy = true
    try {
      await requestSmsCode(sessionId(), phone)
      startCountdown()
    } catch (err) {
      bar.error = reasonOf(err) || '发送失败，请稍后重试'
    } finally {
      bar.busy = false
    }
  }

  async function bind(): Promise<void> {
    const phone = bar.phone.trim()
    const code = bar.code.trim()
    if (!isMobileNumber(phone)) {
      bar.error = text('phoneErr')
      return
    }
    if (!CODE_PATTERN.test(code)) {
      bar.error = text('codeErr6')
      return
    }
    bar.busy = true
    try {
      await checkSmsCode(sessionId(), phone, code)
      localStorage.setItem(CUSTOMER_PHONE_KEY, phone)
      bar.phone = phone
      bar.bound = true
      bar.code = ''
      bar.error = ''
    } catch (err) {
      bar.error = reasonOf(err) || '验证失败'
    } finally {
      bar.busy = false
    }
  }

  function change(): void {
    bar.bound = false
    localStorage.removeItem(CUSTOMER_PHONE_KEY)
    bar.phone = ''
    bar.code = ''
  }

  function dispose(): void {
    if (ticker !== undefined) clearInterval(ticker)
    ticker = undefined
  }

  return { bar, getCode, bind, change, dispose }
}
