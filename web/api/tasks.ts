import { http } from '../app/http'

export type TaskStatus = 'pending' | 'running' | 'done' | 'failed' | 'canceled'

/** A background task as GET /tasks/{id} answers it. */
export interface BackgroundTask {
  id?: number | string
  status: TaskStatus | string
  /** On `done`, the task's report. */
  result?: unknown
  /** JSON text; on `done` its member `result` is the task's report (older servers). */
  payload?: string | null
  error?: string | null
  progress?: number
}

export function fetchTask(id: number | string): Promise<BackgroundTask> {
  return http.get<BackgroundTask>(`/tasks/${encodeURIComponent(String(id))}`)
}
