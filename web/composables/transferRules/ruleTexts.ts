import type { RuleType } from '../../api/transferRules'

export interface RuleTypeLook {
  value: RuleType
  label: string
  line: string
  letter: string
}

/** The trigger types in the dialog's order. */
export const RULE_TYPES: readonly RuleTypeLook[] = [
  { value: 'explicit_request', label: '明确要求转人工', line: '客户主动要求人工', letter: '转' },
  { value: 'negative_emotion', label: '负面情绪触发', line: '不满 / 投诉 / 激动', letter: '情' },
  { value: 'emergency_safety', label: '紧急安全场景', line: '人身财产安全隐患', letter: '急' },
]

const TRIGGER_LABELS: Record<string, string> = {
  manual: '手动转人工',
  explicit_request: '明确要求',
  negative_emotion: '负面情绪',
  emergency_safety: '紧急安全',
}

/** A log's trigger type label; an unknown type is shown as itself. */
export function triggerLabel(type: string): string {
  return TRIGGER_LABELS[type] ?? type
}

/** The badge class of a log's trigger type: `manual` looks like an explicit request. */
export function triggerBadgeClass(type: string): string {
  return 'type-badge ' + (type === 'manual' ? 'explicit_request' : type)
}

/** Keyword text split at "," and "，", each piece trimmed, empty pieces dropped. */
export function parseKeywords(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((k) => k.trim())
    .filter((k) => k !== '')
}

/** A threshold as a whole percentage, e.g. 0.333 → 33. */
export function thresholdPercent(threshold: number): number {
  return Math.round((Number(threshold) || 0) * 100)
}

/** Priorities of 10 or less are shown in amber. */
export function isUrgentPriority(priority: number): boolean {
  return priority <= 10
}

/** The detail cell of a log: a JSON record's `detail` and its keywords, else the text itself. */
export function logDetailText(detail: string | undefined | null): string {
  const text = detail ?? ''
  let record: unknown
  try {
    record = JSON.parse(text)
  } catch {
    return text
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) return text
  const r = record as { detail?: unknown; keywords?: unknown }
  let out = r.detail === undefined || r.detail === null ? '' : String(r.detail)
  if (r.keywords !== undefined && r.keywords !== null) {
    out += ' 命中:' + (Array.isArray(r.keywords) ? r.keywords.join(',') : String(r.keywords))
  }
  return out
}
