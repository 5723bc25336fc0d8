/** Labels and tag styles of the three log tabs. A value not listed shows as itself, closed style. */

export type TagStyle = 'active' | 'transfer' | 'closed'

export interface Tagged {
  label: string
  tag: TagStyle
}

export const SENDERS: Record<string, Tagged> = {
  customer: { label: '客户', tag: 'active' },
  ai: { label: 'AI', tag: 'transfer' },
  agent: { label: '人工', tag: 'active' },
  system: { label: '系统', tag: 'closed' },
}

export const ACTIONS: Record<string, Tagged> = {
  create: { label: '新增', tag: 'active' },
  update: { label: '修改', tag: 'transfer' },
  delete: { label: '删除', tag: 'closed' },
  login: { label: '登录', tag: 'active' },
  register: { label: '注册', tag: 'closed' },
  other: { label: '其他', tag: 'closed' },
}

export const TRIGGER_TAGS: Record<string, TagStyle> = {
  manual: 'closed',
  explicit_request: 'transfer',
  negative_emotion: 'active',
  emergency_safety: 'transfer',
  quota: 'closed',
}

export const ROLE_LABELS: Record<string, string> = {
  admin: '管理员',
  agent: '坐席',
  superadmin: '平台运营',
}

export const MODULE_OPTIONS: ReadonlyArray<[string, string]> = [
  ['channels', '渠道'],
  ['admin', '知识库/敏感词/坐席'],
  ['transfer_rules', '转人工规则'],
  ['plans', '套餐'],
  ['payments', '支付'],
  ['bots', '机器人'],
  ['templates', '知识模板'],
  ['tickets', '工单'],
  ['webhooks', 'Webhook'],
  ['auth', '登录'],
]

export const TRIGGER_OPTIONS: ReadonlyArray<[string, string]> = [
  ['manual', '手动'],
  ['explicit_request', '明确要求'],
  ['negative_emotion', '负面情绪'],
  ['emergency_safety', '紧急安全'],
  ['quota', '配额超限'],
]

export function tagged(table: Record<string, Tagged>, value: string): Tagged {
  return table[value] ?? { label: value, tag: 'closed' }
}

/** A hand-over shows the service's own label; its style comes from the trigger type. */
export function triggerTag(triggerType: string): TagStyle {
  return TRIGGER_TAGS[triggerType] ?? 'closed'
}

export function roleLabel(role: string): string {
  return ROLE_LABELS[role] ?? (role || '-')
}
