import { onBeforeUnmount, ref, shallowRef } from 'vue'
import { evaluateIntents, recognizeIntent, startTraining } from '../../api/intents'
import type { RecognitionResult, TrainingBackend } from '../../api/intents'
import { fetchTask } from '../../api/tasks'
import type { BackgroundTask } from '../../api/tasks'
import { showError } from '../../app/dialogs'
import { DEFAULT_EPOCHS, TASK_POLL_MS, epochsToSend, taskEnd } from './intentLabels'

export interface CurrentTask extends BackgroundTask {
  task_id: number | string
}

/**
 * The training cycle of the intents page: start a training task, poll it every 3 s until it
 * ends, hold the report; evaluation and the recognition test. Leaving the page stops polling
 * (the task goes on on the server). `onFinished` runs after a task ends, e.g. to reload lists.
 */
export function useIntentTraining(onFinished: () => void = () => {}) {
  const backend = ref<TrainingBackend>('sklearn')
  const epochs = ref<number | string>(DEFAULT_EPOCHS)
  const task = shallowRef<CurrentTask | null>(null)
  const training = ref(false)
  const report = shallowRef<unknown>(null)
  const hasReport = ref(false)
  const testText = ref('')
  const result = shallowRef<RecognitionResult | null>(null)
  const recognizing = ref(false)
  let timer: ReturnType<typeof setInterval> | null = null

  function showReport(value: unknown): void {
    report.value = value
    hasReport.value = true
  }

  function clearReport(): void {
    report.value = null
    hasReport.value = false
  }

  function stopPolling(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  async function poll(id: number | string): Promise<void> {
    let record: BackgroundTask
    try {
      record = await fetchTask(id)
    } catch {
      return // the next tick polls again
    }
    if (task.value?.task_id !== id || timer === null) return
    task.value = { ...record, task_id: id }
    const end = taskEnd(record)
    if (end.kind === 'running') return
    stopPolling()
    training.value = false
    if (end.kind === 'report') showReport(end.report)
    onFinished()
  }

  async function train(): Promise<void> {
    if (training.value) return
    clearReport()
    let answer
    try {
      answer = await startTraining(backend.value, epochsToSend(epochs.value))
    } catch (err) {
      // The service says why it will not train (one running already, a kind it lacks).
      showError('训练失败：', err)
      return
    }
    const id = answer.task_id
    task.value = { task_id: id, status: answer.status }
    training.value = true
    stopPolling()
    timer = setInterval(() => void poll(id), TASK_POLL_MS)
  }

  async function evaluate(): Promise<void> {
    try {
      showReport(await evaluateIntents())
    } catch {
      // a failed evaluation leaves the page as it was
    }
  }

  async function recognize(): Promise<void> {
    if (!testText.value.trim()) return
    recognizing.value = true
    try {
      result.value = await recognizeIntent(testText.value)
    } catch {
      // a failed recognition leaves the page as it was
    } finally {
      recognizing.value = false
    }
  }

  onBeforeUnmount(stopPolling)

  return {
    backend,
    epochs,
    task,
    training,
    report,
    hasReport,
    testText,
    result,
    recognizing,
    train,
    evaluate,
    recognize,
    stopPolling,
  }
}
