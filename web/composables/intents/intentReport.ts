import { formatDateTime } from '../../app/format'
import { backendLabel, taskStatusLook } from './intentLabels'

/** One intent's line of a training or evaluation report. */
export interface IntentScore {
  intent: string
  precision: string
  recall: string
  f1: string
  support: number | string
}

/** Intents the model mixes up: `count` sentences of `actual` were recognised as `predicted`. */
export interface ConfusedPair {
  actual: string
  predicted: string
  count: number | string
}

/** A report as the page shows it: figures, per-intent scores and confused pairs, or a failure. */
export interface ReportView {
  /** A failed or canceled training: its status label and the reason. */
  failure: { label: string; error: string } | null
  /** A remark of the service, e.g. why there is no accuracy. */
  note: string
  figures: { label: string; value: string }[]
  scores: IntentScore[]
  confused: ConfusedPair[]
}

type Json = Record<string, unknown>

function isRecord(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** 0.625 → "62.5%"; anything that is not a number → "—". */
export function percent(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—'
  return `${Math.round(value * 1000) / 10}%`
}

function methodText(report: Json): string {
  if (report.method === 'stratified_holdout')
    return `留出法（测试 ${String(report.test_size ?? '?')} 句）`
  if (report.method === 'stratified_kfold') return `${String(report.folds ?? '?')} 折交叉验证`
  return typeof report.method === 'string' ? report.method : ''
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== ''
}

/** Reads a training or evaluation report for people: no raw JSON, no task record around it. */
export function readReport(report: unknown): ReportView {
  const view: ReportView = { failure: null, note: '', figures: [], scores: [], confused: [] }
  if (!isRecord(report)) {
    view.note = present(report) ? String(report) : ''
    return view
  }
  if (report.status === 'failed' || report.status === 'canceled') {
    view.failure = {
      label: taskStatusLook(report.status).label,
      error: present(report.error) ? String(report.error) : '',
    }
    return view
  }
  if (typeof report.note === 'string') view.note = report.note
  const figure = (label: string, value: string) => {
    if (value) view.figures.push({ label, value })
  }
  if ('accuracy' in report) figure('准确率', percent(report.accuracy))
  figure('评估方法', methodText(report))
  if (present(report.samples)) figure('样本', `${String(report.samples)} 条`)
  if (present(report.intents)) figure('意图', `${String(report.intents)} 个`)
  if (present(report.backend)) figure('模型', backendLabel(String(report.backend)))
  if (present(report.extended_from_knowledge))
    figure('由知识库扩展', `${String(report.extended_from_knowledge)} 条`)
  if (typeof report.duration_ms === 'number')
    figure('训练用时', `${(report.duration_ms / 1000).toFixed(1)} 秒`)
  if (typeof report.trained_at === 'string')
    figure('训练时间', formatDateTime(report.trained_at, 'second'))
  if (Array.isArray(report.per_intent))
    view.scores = report.per_intent.filter(isRecord).map((s) => ({
      intent: String(s.intent ?? ''),
      precision: percent(s.precision),
      recall: percent(s.recall),
      f1: percent(s.f1),
      support: typeof s.support === 'number' ? s.support : String(s.support ?? ''),
    }))
  if (Array.isArray(report.confused_pairs))
    view.confused = report.confused_pairs.filter(isRecord).map((p) => ({
      actual: String(p.actual ?? ''),
      predicted: String(p.predicted ?? ''),
      count: typeof p.count === 'number' ? p.count : String(p.count ?? ''),
    }))
  return view
}
