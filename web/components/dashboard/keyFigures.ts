import type { OverviewSummary } from '../../api/analytics'

/** One key-figure card: label, large value, small line beneath. */
export interface KeyFigure {
  label: string
  value: string
  note: string
}

function count(value: number | null | undefined): string {
  return String(value ?? 0)
}

/** AI resolution rate: nothing ended yet reads as everything resolved, a real 0 stays 0. */
function aiRate(summary: OverviewSummary): string {
  return String(summary.ai_rate ?? 100) + '%'
}

function rangeNote(days: number): string {
  return `近 ${days} 天`
}

/** The six cards of the tenant view, "实时数据看板". */
export function tenantFigures(summary: OverviewSummary, days: number): KeyFigure[] {
  return [
    { label: '咨询量', value: count(summary.total_sessions), note: rangeNote(days) },
    { label: 'AI 解决率', value: aiRate(summary), note: '已结束会话' },
    { label: '转人工率', value: count(summary.transfer_rate) + '%', note: '人工介入' },
    {
      label: '平均满意度',
      value: count(summary.avg_rating),
      note: count(summary.rated_count) + ' 人评价',
    },
    { label: '实时在线会话', value: count(summary.online_sessions), note: 'AI+人工' },
    {
      label: '未解决问题',
      value: count(summary.miss_count),
      note: '知识条目 ' + count(summary.kb_count),
    },
  ]
}

/** The six cards of the platform view, "平台运营总览". */
export function platformFigures(summary: OverviewSummary, days: number): KeyFigure[] {
  return [
    {
      label: '租户数',
      value: count(summary.companies),
      note: '启用 ' + count(summary.active_companies),
    },
    { label: '平台咨询量', value: count(summary.total_sessions), note: rangeNote(days) },
    { label: 'AI 解决率', value: aiRate(summary), note: '已结束会话' },
    { label: '总消息量', value: count(summary.total_messages), note: '全租户累计' },
    { label: '平均满意度', value: count(summary.avg_rating), note: '5 分制' },
    { label: '实时在线会话', value: count(summary.online_sessions), note: '当前' },
  ]
}
