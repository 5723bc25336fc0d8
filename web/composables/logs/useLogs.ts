import { ref } from 'vue'
import {
  exportAuditLogs,
  exportTransferLogs,
  fetchRetentionDays,
  listAuditLogs,
  listMessageLogs,
  listTransferLogs,
} from '../../api/logs'
import { saveFile } from '../../app/download'
import { alertMessage } from '../../app/dialogs'
import { usePagedList } from '../shared/usePagedList'

export type LogTab = 'chat' | 'audit' | 'transfer'

export const DEFAULT_RETENTION_DAYS = 180
export const MESSAGE_PAGE_SIZE = 20
export const AUDIT_PAGE_SIZE = 50
export const TRANSFER_PAGE_SIZE = 50

/** "导出失败：" and the error text, or "请稍后重试" when there is none. */
export function exportFailureText(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  return '导出失败：' + (text || '请稍后重试')
}

export function useLogs() {
  const tab = ref<LogTab>('chat')
  const retentionDays = ref(DEFAULT_RETENTION_DAYS)
  const exporting = ref(false)

  const messages = usePagedList(listMessageLogs, MESSAGE_PAGE_SIZE, { session_id: '', sender: '' })
  const audit = usePagedList(listAuditLogs, AUDIT_PAGE_SIZE, {
    username: '',
    module: '',
    action: '',
  })
  const transfers = usePagedList(listTransferLogs, TRANSFER_PAGE_SIZE, {
    session_id: '',
    trigger_type: '',
    start: '',
    end: '',
  })
  const lists = { chat: messages, audit, transfer: transfers }

  /**
   * Reads the retention period, then the messages. Without readable settings the note keeps
   * 180 days and the messages are listed all the same: an empty page would look broken.
   */
  async function start(): Promise<void> {
    try {
      const settings = await fetchRetentionDays()
      if (typeof settings?.log_retention_days === 'number')
        retentionDays.value = settings.log_retention_days
    } catch {
      // Keep the default.
    }
    await messages.load()
  }

  async function show(next: LogTab): Promise<void> {
    tab.value = next
    await lists[next].load()
  }

  async function download(send: () => Promise<Blob>, fileName: string): Promise<void> {
    exporting.value = true
    try {
      saveFile(await send(), fileName)
    } catch (err) {
      alertMessage(exportFailureText(err))
    } finally {
      exporting.value = false
    }
  }

  const exportAudit = () =>
    download(() => exportAuditLogs({ ...audit.filter.value }), 'audit_logs.csv')
  const exportTransfers = () =>
    download(() => exportTransferLogs({ ...transfers.filter.value }), 'transfer_audit_logs.csv')

  return {
    tab,
    retentionDays,
    exporting,
    messages,
    audit,
    transfers,
    start,
    show,
    exportAudit,
    exportTransfers,
  }
}
