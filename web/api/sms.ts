import { http } from '../app/http'

export interface SmsAccount {
  balance?: number
  availableCount?: number
  dailyQuota?: number
  lastSendAt?: string
}

export interface TemplateVariable {
  key: string
  name: string
}

export interface SmsTemplate {
  code: string
  name: string
  type: string
  content: string
  /** A list, or a JSON text holding one. */
  variableList?: TemplateVariable[] | string | null
}

export interface SmsTemplatesAnswer {
  balance?: SmsAccount | null
  templates?: SmsTemplate[] | null
  notify_template_code?: string | null
}

export function loadSmsTemplates(): Promise<SmsTemplatesAnswer> {
  return http.get<SmsTemplatesAnswer>('/admin/sms/templates')
}

export function saveNotifyTemplate(code: string): Promise<{ notify_template_code?: string }> {
  return http.put('/admin/sms/templates', { notify_template_code: code })
}
