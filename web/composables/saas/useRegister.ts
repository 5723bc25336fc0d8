import { computed, onBeforeUnmount, ref } from 'vue'
import { listPlans } from '../../api/plans'
import type { Plan } from '../../api/plans'
import type { Order } from '../../api/billing'
import { confirmMockPayment, register, sendRegisterSmsCode } from '../../api/register'
import type { PayParams, RegisterForm } from '../../api/register'
import { alertMessage, showError } from '../../app/dialogs'
import { MOBILE_PATTERN, mockPaymentToken, paymentMode, registerFormValid } from './saasRules'

export const PAYMENT_CHANNELS = [
  { value: 'mock', label: '模拟支付', mark: '模' },
  { value: 'wxpay', label: '微信支付', mark: '微' },
  { value: 'alipay', label: '支付宝', mark: '支' },
  { value: 'huifu', label: '汇付', mark: '汇' },
] as const

/** Self-service registration: step 1 the form, step 2 the order and its payment. */
export function useRegister() {
  const step = ref<1 | 2>(1)
  const plans = ref<Plan[]>([])
  const form = ref<RegisterForm>({
    company_name: '',
    admin_username: '',
    admin_password: '',
    contact_name: '',
    contact_phone: '',
    plan_code: 'free',
    channel: 'mock',
    sms_code: '',
  })
  // Registration settings the page holds; nothing feeds them yet, so SMS stays off.
  const requireSms = ref(false)
  const smsExpireMinutes = ref(5)
  const order = ref<Order | null>(null)
  const payParams = ref<PayParams>({})
  const message = ref('')
  const confirmed = ref(false)
  const busy = ref(false)
  const countdown = ref(0)
  let timer: ReturnType<typeof setInterval> | undefined

  const valid = computed(() => registerFormValid(form.value, requireSms.value))
  const mode = computed(() => paymentMode(payParams.value.mode, form.value.channel))
  const paid = computed(() => !!order.value?.paid)
  const canSendCode = computed(
    () => countdown.value === 0 && MOBILE_PATTERN.test(form.value.contact_phone),
  )

  async function load(): Promise<void> {
    try {
      plans.value = await listPlans()
    } catch {
      // silent by design: registering on the free plan still works
    }
  }

  function stopTimer(): void {
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
  }

  async function sendCode(): Promise<void> {
    if (!canSendCode.value) return
    try {
      await sendRegisterSmsCode(form.value.contact_phone)
      stopTimer()
      countdown.value = 60
      timer = setInterval(() => {
        countdown.value = Math.max(0, countdown.value - 1)
        if (countdown.value === 0) stopTimer()
      }, 1000)
    } catch (err) {
      showError('', err)
    }
  }

  async function submit(): Promise<void> {
    if (!valid.value || busy.value) return
    busy.value = true
    try {
      const answer = await register({ ...form.value }, 1)
      order.value = { ...answer.order, paid: answer.paid, expire_at: answer.expire_at ?? '' }
      payParams.value = answer.pay_params ?? {}
      message.value = answer.message ?? ''
      step.value = 2
    } catch (err) {
      showError('', err)
    } finally {
      busy.value = false
    }
  }

  async function confirmPayment(): Promise<void> {
    if (!order.value || busy.value) return
    const token = mockPaymentToken(payParams.value)
    if (!token) {
      alertMessage('缺少收银台地址，请联系平台')
      return
    }
    busy.value = true
    try {
      const answer = await confirmMockPayment(token)
      order.value = { ...order.value, ...answer, paid: true }
      message.value = '支付成功，服务已开通！'
      confirmed.value = true
    } catch (err) {
      showError('', err)
    } finally {
      busy.value = false
    }
  }

  function openCashier(): void {
    const address =
      mode.value === 'alipay_app' ? payParams.value.alipay_url : payParams.value.gateway_url
    if (!address) {
      alertMessage('缺少收银台地址，请联系平台')
      return
    }
    window.open(address, '_blank', 'noopener')
  }

  onBeforeUnmount(stopTimer)

  return {
    step,
    plans,
    form,
    requireSms,
    smsExpireMinutes,
    order,
    payParams,
    message,
    confirmed,
    busy,
    countdown,
    valid,
    mode,
    paid,
    canSendCode,
    load,
    sendCode,
    submit,
    confirmPayment,
    openCashier,
  }
}
