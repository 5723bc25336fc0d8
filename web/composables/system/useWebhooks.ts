import { ref } from 'vue'
import {
  createWebhook,
  deleteWebhook,
  listDeliveries,
  listWebhooks,
  testWebhook,
  updateWebhook,
} from '../../api/webhooks'
import type { DeliveryLogEntry, Webhook, WebhookFields } from '../../api/webhooks'
import { alertMessage, confirmNamed, showError } from '../../app/dialogs'
import { useEditDialog } from '../shared/useEditDialog'

export const WEBHOOK_EVENTS = [
  { code: 'session.created', label: '会话开始' },
  { code: 'session.closed', label: '会话结束' },
  { code: 'transfer.created', label: '自动转人工' },
  { code: 'ticket.created', label: '工单创建' },
  { code: 'ticket.updated', label: '工单变更' },
] as const

/** An event's label; a code not listed is shown unchanged. */
export function eventLabel(code: string): string {
  return WEBHOOK_EVENTS.find((e) => e.code === code)?.label ?? code
}

export function isSuccessStatus(code: number | null | undefined): boolean {
  return typeof code === 'number' && code >= 200 && code <= 299
}

/** The alert after a test push. */
export function testResultText(code: number | null | undefined): string {
  if (isSuccessStatus(code)) return `测试推送成功（HTTP ${code}）`
  const shown = typeof code === 'number' && code > 0 ? String(code) : '连接失败'
  return `推送失败（HTTP ${shown}），请检查回调地址可达性`
}

function blankForm(): WebhookFields {
  return { name: '', url: '', secret: '', events: [] }
}

/** Webhooks, their delivery log, the webhook dialog and the test push. */
export function useWebhooks() {
  const hooks = ref<Webhook[]>([])
  const deliveries = ref<DeliveryLogEntry[]>([])
  const loading = ref(true)
  const testing = ref<number | null>(null)
  const dialog = useEditDialog<WebhookFields, Webhook>(blankForm, (h) => ({
    name: h.name,
    url: h.url,
    secret: h.secret ?? '',
    events: [...(h.events ?? [])],
  }))

  async function loadHooks(): Promise<void> {
    try {
      hooks.value = await listWebhooks()
    } catch {
      // keeps what is shown
    }
  }

  async function loadDeliveries(): Promise<void> {
    try {
      deliveries.value = await listDeliveries()
    } catch {
      // keeps what is shown
    }
  }

  async function load(): Promise<void> {
    await Promise.all([loadHooks(), loadDeliveries()])
    loading.value = false
  }

  async function save(): Promise<void> {
    if (dialog.saving.value) return
    const saved = await dialog.save(async (form, editing) => {
      const fields = { name: form.name, url: form.url, secret: form.secret, events: form.events }
      if (editing) await updateWebhook(editing.id, fields)
      else await createWebhook(fields)
    }, '')
    if (saved) await loadHooks()
  }

  async function remove(hook: Webhook): Promise<void> {
    if (!confirmNamed('删除回调', hook.name, '？')) return
    try {
      await deleteWebhook(hook.id)
    } catch {
      return
    }
    await loadHooks()
  }

  async function test(hook: Webhook): Promise<void> {
    if (testing.value !== null) return
    testing.value = hook.id
    try {
      const result = await testWebhook(hook.id)
      alertMessage(testResultText(result?.status_code))
      await loadDeliveries()
    } catch (err) {
      showError('', err)
    } finally {
      testing.value = null
    }
  }

  return { hooks, deliveries, loading, testing, dialog, load, save, remove, test }
}
