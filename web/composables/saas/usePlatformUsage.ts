import { computed, ref } from 'vue'
import { fetchPlatformUsage, listAllInvoices, setInvoiceStatus } from '../../api/billing'
import type { InvoiceRequest, PlatformUsage } from '../../api/billing'
import { confirmAction, showError } from '../../app/dialogs'
import { yuanFixed } from './saasRules'

/** The operator's 用量与开票 page: the month across companies and every invoice request. */
export function usePlatformUsage() {
  const summary = ref<PlatformUsage>({
    total_companies: 0,
    total_sessions: 0,
    total_messages: 0,
    items: [],
  })
  const invoices = ref<InvoiceRequest[]>([])
  const loading = ref(false)
  const pendingCount = computed(() => invoices.value.filter((i) => i.status === 'pending').length)

  async function load(): Promise<void> {
    loading.value = true
    try {
      const [s, i] = await Promise.all([fetchPlatformUsage(), listAllInvoices()])
      summary.value = { ...s, items: s.items ?? [] }
      invoices.value = i
    } catch (err) {
      showError('', err)
    } finally {
      loading.value = false
    }
  }

  async function issue(inv: InvoiceRequest): Promise<void> {
    if (!confirmAction(`确认开具发票（订单 ${inv.order_no}，${yuanFixed(inv.amount)}）？`)) return
    try {
      await setInvoiceStatus(inv.id, 'issued')
      await load()
    } catch (err) {
      showError('', err)
    }
  }

  async function cancel(inv: InvoiceRequest): Promise<void> {
    if (!confirmAction('确认取消该发票申请？')) return
    try {
      await setInvoiceStatus(inv.id, 'cancelled')
      await load()
    } catch (err) {
      showError('', err)
    }
  }

  return { summary, invoices, loading, pendingCount, load, issue, cancel }
}
