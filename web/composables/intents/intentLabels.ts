import type { BackgroundTask } from '../../api/tasks'
import type { TrainingBackend } from '../../api/intents'

export const TRAINING_BACKENDS: readonly { value: TrainingBackend; label: string }[] = [
  { value: 'sklearn', label: 'TF-IDF+LR（轻量）' },
  { value: 'bert_crf', label: 'BERT+CRF（高精度）' },
]

/** The picker's kinds: those the server says it can train, or every kind while it has not said. */
export function trainingKinds(
  trainable: readonly string[] | null,
): readonly { value: TrainingBackend; label: string }[] {
  if (!trainable) return TRAINING_BACKENDS
  return TRAINING_BACKENDS.filter((kind) => trainable.includes(kind.value))
}

export const DEFAULT_EPOCHS = 5
export const TASK_POLL_MS = 3000

const STATUS_LOOK: Record<string, { label: string; color: string }> = {
  pending: { label: '排队中...', color: 'var(--primary)' },
  running: { label: '训练中...', color: 'var(--primary)' },
  done: { label: '训练完成', color: '#16a34a' },
  failed: { label: '训练失败', color: '#dc2626' },
  canceled: { label: '已取消', color: '#dc2626' },
}

/** Label and colour of a task status; an unknown status has neither. */
export function taskStatusLook(status: string | undefined): { label: string; color: string } {
  return (status && STATUS_LOOK[status]) || { label: '', color: '' }
}

/** The toolbar's label of the backend that answers recognition. */
export function backendLabel(backend: string): string {
  if (backend === 'bert_crf') return 'BERT+CRF'
  if (backend === 'sklearn') return 'TF-IDF+LR(轻量)'
  if (backend === 'keyword') return '内置词典兜底'
  return 'auto'
}

/** The epoch field's value as sent: 5 when it is zero, empty or not a number. */
export function epochsToSend(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  return !Number.isFinite(n) || n === 0 || value === '' || value === null ? DEFAULT_EPOCHS : n
}

export type TaskEnd =
  | { kind: 'running' }
  | { kind: 'report'; report: unknown }
  /** `done` with a payload that is not JSON: the report stays as it was. */
  | { kind: 'unreadable' }

/**
 * What a polled task means for the page: still running, or finished with this report. The
 * report is the task's `result` (or the `result` member of its JSON `payload`), never the task
 * record around it.
 */
export function taskEnd(task: BackgroundTask): TaskEnd {
  if (task.status === 'done') {
    if (task.result !== undefined && task.result !== null) {
      return { kind: 'report', report: task.result }
    }
    if (task.payload === undefined || task.payload === null || task.payload === '') {
      return { kind: 'report', report: task }
    }
    let payload: unknown
    try {
      payload = JSON.parse(task.payload)
    } catch {
      return { kind: 'unreadable' }
    }
    const result =
      payload && typeof payload === 'object' && 'result' in payload
        ? (payload as { result: unknown }).result
        : undefined
    return { kind: 'report', report: result === undefined ? task : result }
  }
  if (task.status === 'failed' || task.status === 'canceled') {
    return { kind: 'report', report: { status: task.status, error: task.error } }
  }
  return { kind: 'running' }
}
