import { computed, ref } from 'vue'
import { loadSmsTemplates, saveNotifyTemplate } from '../../api/sms'
import type { SmsAccount, SmsTemplate, TemplateVariable } from '../../api/sms'
import { alertMessage } from '../../app/dialogs'
import { messageOf } from '../../app/http'

const TYPE_LABELS: Record<string, string> = {
  verification: '验证码',
  notification: '通知',
  marketing: '营销',
}

export function templateTypeLabel(type: string | null | undefined): string {
  if (!type) return '-'
  return TYPE_LABELS[type] ?? type
}

/** A template's variables: a list as it is, a JSON text parsed; anything else gives none. */
export function templateVariables(t: Pick<SmsTemplate, 'variableList'>): TemplateVariable[] {
  let value: unknown = t.variableList
  if (value === undefined || value === null) return []
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value)
    } catch {
      return []
    }
  }
  return Array.isArray(value) ? (value as TemplateVariable[]) : []
}

export function balanceText(balance: number | undefined): string {
  return typeof balance === 'number' ? '￥' + balance.toFixed(2) : '￥--'
}

export function countText(value: number | undefined): string {
  return typeof value === 'number' ? String(value) : '--'
}

export function lastSendText(value: string | undefined): string {
  if (!value) return '--'
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? '--' : date.toLocaleString('zh-CN')
}

/** The SMS page: account, approved templates and the chosen notification template. */
export function useSmsTemplates() {
  const account = ref<SmsAccount>({})
  const templates = ref<SmsTemplate[]>([])
  const chosen = ref('')
  const saving = ref(false)
  const loading = ref(true)
  const loadError = ref('')
  const saveError = ref('')

  const chosenTemplate = computed(() => templates.value.find((t) => t.code === chosen.value))

  async function load(): Promise<void> {
    try {
      const answer = await loadSmsTemplates()
      account.value = answer?.balance ?? {}
      templates.value = answer?.templates ?? []
      chosen.value = answer?.notify_template_code ?? ''
      loadError.value = ''
    } catch (err) {
      loadError.value = messageOf(err)
    } finally {
      loading.value = false
    }
  }

  async function save(): Promise<void> {
    if (saving.value) return
    saving.value = true
    saveError.value = ''
    try {
      const answer = await saveNotifyTemplate(chosen.value)
      chosen.value = answer?.notify_template_code ?? ''
      alertMessage('通知模板已保存' + (chosen.value ? '：' + chosen.value : '（已关闭通知短信）'))
    } catch (err) {
      saveError.value = messageOf(err) // the selection stays as chosen
    } finally {
      saving.value = false
    }
  }

  return {
    account,
    templates,
    chosen,
    chosenTemplate,
    saving,
    saveError,
    loading,
    loadError,
    load,
    save,
  }
}
