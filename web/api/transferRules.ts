import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export type RuleType = 'explicit_request' | 'negative_emotion' | 'emergency_safety'

export interface TransferRule {
  id: number
  name: string
  builtin: boolean
  rule_type: RuleType
  rule_type_label: string
  keywords: string[]
  threshold: number
  priority: number
  enabled: boolean
}

/** What the dialog sends; a save never sends `enabled`. */
export interface RuleFields {
  name: string
  rule_type: RuleType
  threshold: number
  priority: number
  keywords: string[]
}

export interface TransferLog {
  id: number
  created_at?: string
  session_id: string
  trigger_type: string
  trigger_detail?: string
  context_snapshot?: unknown
}

export interface RuleTestResult {
  triggered: boolean
  rule_type_label?: string
  keywords_hit?: string[]
}

export async function listRules(): Promise<TransferRule[]> {
  return itemsOf(await http.get<ListAnswer<TransferRule> | null>('/transfer-rules'))
}

export async function listTransferLogs(): Promise<TransferLog[]> {
  return itemsOf(
    await http.get<ListAnswer<TransferLog> | null>('/transfer-rules/logs', {
      params: { limit: 50 },
    }),
  )
}

export function createRule(fields: RuleFields): Promise<unknown> {
  return http.post('/transfer-rules', fields)
}

export function updateRule(id: number, fields: RuleFields | TransferRule): Promise<unknown> {
  return http.put(`/transfer-rules/${encodeURIComponent(String(id))}`, fields)
}

export function deleteRule(id: number): Promise<unknown> {
  return http.delete(`/transfer-rules/${encodeURIComponent(String(id))}`)
}

export function testRules(text: string): Promise<RuleTestResult> {
  return http.post<RuleTestResult>('/transfer-rules/test', { text })
}
