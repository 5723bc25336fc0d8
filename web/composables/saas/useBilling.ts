import { computed, ref } from 'vue'
import {
  fetchUsageSummary,
  listInvoices,
  listNotices,
  listOrders,
  markNoticeRead,
  requestInvoice,
} from '../../api/billing'
import type { InvoiceForm, InvoiceRequest, Notice, Order, UsageSummary } from '../../api/billing'
import { alertMessage, showError } from '../../app/dialogs'
import { quotaMeters } from './saasRules'

function blankInvoice(): InvoiceForm {
  return { order_no: '', title_type: 'company', title_name: '', tax_no: '', remark: '' }
}

/** The company's 套餐与用量 page: summary, notices, invoice requests and the invoice dialog. */
export function useBilling() {
  const summary = ref<UsageSummary | null>(null)
  const notices = ref<Notice[]>([])
  const invoices = ref<InvoiceRequest[]>([])
  const orders = ref<Order[]>([])
  const loading = ref(false)
  const dialogOpen = ref(false)
  const submitting = ref(false)
  const form = ref<InvoiceForm>(blankInvoice())

  const meters = computed(() => quotaMeters(summary.value))
  const paidOrders = computed(() => orders.value.filter((o) => o.status === 'paid'))
  const canSubmit = computed(
    () => form.value.order_no !== '' && form.value.title_name.trim() !== '' && !submitting.value,
  )

  /** All four at once; one failure alerts its text and none of the answers is taken. */
  async function load(): Promise<void> {
    loading.value = true
    try {
      const [s, n, i, o] = await Promise.all([
        fetchUsageSummary(),
        listNotices(),
        listInvoices(),
        listOrders(),
      ])
      summary.value = s
      notices.value = n
      invoices.value = i
      orders.value = o
    } catch (err) {
      showError('', err)
    } finally {
      loading.value = false
    }
  }

  async function refreshNotices(): Promise<void> {
    try {
      notices.value = await listNotices()
    } catch (err) {
      showError('', err)
    }
  }

  async function readNotice(notice: Notice): Promise<void> {
    if (notice.read) return
    try {
      await markNoticeRead(notice.id)
      notice.read = true
    } catch {
      // silent by design: the card stays unread
    }
  }

  async function submit(): Promise<void> {
    if (!canSubmit.value) return
    submitting.value = true
    try {
      await requestInvoice({ ...form.value })
      dialogOpen.value = false
      form.value = blankInvoice()
      invoices.value = await listInvoices()
      alertMessage('发票申请已提交')
    } catch (err) {
      showError('', err)
    } finally {
      submitting.value = false
    }
  }

  return {
    summary,
    notices,
    invoices,
    orders,
    loading,
    meters,
    paidOrders,
    dialogOpen,
    submitting,
    form,
    canSubmit,
    load,
    refreshNotices,
    readNotice,
    submit,
  }
}
