/** Labels and badge colours of ticket statuses, priorities and history actions. */

export interface Badge {
  label: string
  color: string
  background: string
}

export const STATUS_BADGES: Record<string, Badge> = {
  open: { label: '待处理', color: '#b45309', background: '#fef3c7' },
  processing: { label: '处理中', color: '#2563eb', background: '#dbeafe' },
  resolved: { label: '已解决', color: '#15803d', background: '#dcfce7' },
  closed: { label: '已关闭', color: '#475569', background: '#f1f5f9' },
}

export const PRIORITY_BADGES: Record<string, Badge> = {
  low: { label: '低', color: '#475569', background: '#f1f5f9' },
  normal: { label: '普通', color: '#2563eb', background: '#dbeafe' },
  high: { label: '高', color: '#c2410c', background: '#ffedd5' },
  urgent: { label: '紧急', color: '#b91c1c', background: '#fee2e2' },
}

export const ACTION_LABELS: Record<string, string> = {
  create: '创建',
  update: '更新',
  assign: '分配',
  resolve: '解决',
  close: '关闭',
  reopen: '重开',
}

/** A value the tables do not know is shown as itself, in neutral colours. */
export function badgeOf(table: Record<string, Badge>, value: string): Badge {
  return table[value] ?? { label: value, color: '#475569', background: '#f1f5f9' }
}

export function actionLabel(action: string): string {
  return ACTION_LABELS[action] ?? action
}

/** The row's quick transitions, by status: [button text, target status]. */
export function quickTransitions(status: string): Array<{ text: string; to: string }> {
  const out: Array<{ text: string; to: string }> = []
  if (status === 'open') out.push({ text: '受理', to: 'processing' })
  if (status === 'processing') out.push({ text: '解决', to: 'resolved' })
  if (status === 'open' || status === 'processing' || status === 'resolved')
    out.push({ text: '关闭', to: 'closed' })
  if (status === 'closed') out.push({ text: '重开', to: 'open' })
  return out
}
