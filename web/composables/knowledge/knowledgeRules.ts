import type { Bot } from '../../api/bots'
import type { ImportAnswer, KnowledgeEntry, KnowledgeMiss } from '../../api/knowledge'
import type { BuiltinTemplate, MarketTemplate, OwnTemplate } from '../../api/templates'
import type { SuggestionStatus } from '../../api/analytics'
import { formatDateTime } from '../../app/format'

/** Entries whose question or answer contains the text (plain, case-sensitive); server order. */
export function filterEntries(
  entries: readonly KnowledgeEntry[],
  search: string,
): KnowledgeEntry[] {
  if (!search) return [...entries]
  return entries.filter((e) => e.question.includes(search) || e.answer.includes(search))
}

/** The owner bot's name, or null for the global knowledge (also when the bot is gone). */
export function ownerName(entry: KnowledgeEntry, bots: readonly Bot[]): string | null {
  if (entry.bot_id === null || entry.bot_id === undefined) return null
  return bots.find((b) => b.id === entry.bot_id)?.name ?? null
}

/** A miss record's time as minutes, or "-" without one. */
export function missTime(miss: KnowledgeMiss): string {
  return miss.created_at ? formatDateTime(miss.created_at, 'minute') : '-'
}

/** The reference answer the page confirms before turning a miss into knowledge. */
export function referenceText(miss: KnowledgeMiss): string {
  if (miss.agent_answer) return '人工回答：' + miss.agent_answer
  if (miss.llm_answer) return 'LLM 参考：' + miss.llm_answer
  return ''
}

export function missStatusLabel(miss: KnowledgeMiss): string {
  if (miss.status === 'pending') return '待处理'
  return miss.learned ? '已沉淀' : '已处理'
}

/** Link text of an attachment: its last path segment, percent-decoded, else "附件". */
export function attachmentLabel(url: string): string {
  const segment = url.split('/').pop() ?? ''
  if (!segment) return '附件'
  try {
    return decodeURIComponent(segment)
  } catch {
    return segment
  }
}

/** "{count} 条知识 · {categories joined by 、 or 通用}" on the template market page. */
export function templateLine(t: BuiltinTemplate | MarketTemplate): string {
  const categories = t.categories?.length ? t.categories.join('、') : '通用'
  return `${t.count} 条知识 · ${categories}`
}

/** What an own template's card shows under its name. */
export function ownTemplateText(t: OwnTemplate): string {
  return t.description || t.industry || '—'
}

/** The empty-row text of the suggestions table: "暂无" + value + "建议". */
export function suggestionsEmptyText(status: SuggestionStatus | ''): string {
  return '暂无' + status + '建议'
}

/** Month and day of a period start ("2025-01-02" → "01-02 起"). */
export function periodLabel(periodStart: string | undefined): string {
  return (periodStart ?? '').slice(5, 10) + ' 起'
}

/**
 * The alert after a CSV import: how many entries were created and, when the service skipped
 * rows whose question already exists, how many, so a second import of one file explains its 0.
 */
export function csvImportText(answer: ImportAnswer): string {
  const skipped = answer.skipped ?? 0
  return (
    '导入成功 ' + answer.imported + ' 条' + (skipped > 0 ? '，跳过重复 ' + skipped + ' 条' : '')
  )
}
