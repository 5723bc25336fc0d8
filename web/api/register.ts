import { http } from '../app/http'
import type { Order } from './billing'

/** The registration form, sent as typed together with `months`. */
export interface RegisterForm {
  company_name: string
  admin_username: string
  admin_password: string
  contact_name: string
  contact_phone: string
  plan_code: string
  channel: string
  sms_code: string
}

/** How the chosen channel is paid: `mode` and its address. */
export interface PayParams {
  mode?: string
  code_url?: string
  alipay_url?: string
  gateway_url?: string
}

export interface RegisterAnswer {
  order: Order
  paid: boolean
  expire_at?: string
  pay_params?: PayParams
  message?: string
}

export function register(form: RegisterForm, months = 1): Promise<RegisterAnswer> {
  return http.post<RegisterAnswer>('/register', { ...form, months })
}

/** Confirms the demo provider's payment by the cashier token of its payment link; the answer's
 * fields update the order. */
export function confirmMockPayment(payToken: string): Promise<Partial<Order>> {
  return http.post(`/payments/mock/${encodeURIComponent(payToken)}/pay`)
}

export function sendRegisterSmsCode(mobile: string): Promise<unknown> {
  return http.post('/sms/verify-code', { session_id: 'register', mobile })
}
