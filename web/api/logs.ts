import { http } from '../app/http'

/** Exports may take a while on a large record. */
export const EXPORT_TIMEOUT_MS = 30000

export interface Page<T> {
  items: T[]
  total: number
}

/** One conversation message (tab 对话日志). */
export interface MessageLog {
  id: number
  created_at: string
  session_id: string
  sender: string
  content: string
  hit_qa_id: number | null
}

/** One write operation (tab 操作审计). */
export interface AuditLog {
  id: number
  created_at: string
  username: string
  role: string
  module: string
  action: string
  detail: string
  path: string
  ip: string
}

/** One hand-over to a human (tab 转人工审计). */
export interface TransferLog {
  id: number
  created_at: string
  session_id: string
  trigger_type: string
  trigger_type_label: string
  trigger_detail: string
  context_summary: string
}

export interface MessageFilter {
  session_id: string
  sender: string
}

export interface AuditFilter {
  username: string
  module: string
  action: string
}

export interface TransferFilter {
  session_id: string
  trigger_type: string
  start: string
  end: string
}

export function fetchRetentionDays(): Promise<{ log_retention_days?: number }> {
  return http.get('/admin/settings')
}

export function listMessageLogs(filter: MessageFilter, page: number): Promise<Page<MessageLog>> {
  return http.get('/admin/logs', { params: { ...filter, page } })
}

export function listAuditLogs(filter: AuditFilter, page: number): Promise<Page<AuditLog>> {
  return http.get('/audit/logs', { params: { ...filter, page } })
}

export function listTransferLogs(filter: TransferFilter, page: number): Promise<Page<TransferLog>> {
  return http.get('/audit/transfer-logs', { params: { ...filter, page } })
}

export function exportAuditLogs(filter: AuditFilter): Promise<Blob> {
  return http.get('/audit/export', {
    params: { ...filter },
    binary: true,
    timeoutMs: EXPORT_TIMEOUT_MS,
  })
}

export function exportTransferLogs(filter: TransferFilter): Promise<Blob> {
  return http.get('/audit/transfer-export', {
    params: { ...filter },
    binary: true,
    timeoutMs: EXPORT_TIMEOUT_MS,
  })
}
