/** How the voice-call page shows durations, states, statuses, roles and scores. */

/** 125 → "2分5秒"; missing or zero → "—". */
export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds) return '—'
  return Math.floor(seconds / 60) + '分' + (seconds % 60) + '秒'
}

/** The list's MM-DD HH:MM (characters 5 to 15). */
export function shortStart(value: string | null | undefined): string {
  if (!value) return ''
  return value.slice(5, 16).replace('T', ' ')
}

export const CALL_STATUSES = ['进行中', '分析中', '已完成', '分析失败'] as const

export function statusClass(status: string): string {
  if (status === '进行中') return 'tag-active'
  if (status === '已完成') return 'tag-closed'
  if (status === '分析失败') return 'tag-danger'
  return 'tag-plain'
}

const STATES: Record<string, { label: string; cls: string }> = {
  ringing: { label: '响铃', cls: 'tag-plain' },
  greeting: { label: '欢迎语', cls: 'tag-plain' },
  ivr_menu: { label: 'IVR 导航', cls: 'tag-warning' },
  ai_chat: { label: 'AI 应答', cls: 'tag-active' },
  bridge_agent: { label: '转人工', cls: 'tag-danger' },
  ended: { label: '已结束', cls: 'tag-closed' },
}

export function stateLook(state: string | null | undefined): { label: string; cls: string } {
  if (state && STATES[state]) return STATES[state]
  return { label: state || '—', cls: 'tag-plain' }
}

const ROLES: Record<string, string> = { customer: '客户', agent: '坐席', system: '系统' }

export function roleLabel(role: string): string {
  return ROLES[role] ?? role
}

/** 85 and above green, 60 to 84 amber, below 60 red; no score, no colour. */
export function scoreColor(score: number | null | undefined): string | undefined {
  if (score === null || score === undefined) return undefined
  if (score >= 85) return '#16a34a'
  if (score >= 60) return '#d97706'
  return '#dc2626'
}

export function exportFileName(dateFrom: string, dateTo: string): string {
  return 'voice_calls_' + (dateFrom || 'all') + '_' + (dateTo || 'all') + '.csv'
}
