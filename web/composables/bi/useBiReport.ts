import { nextTick, reactive, ref, shallowRef } from 'vue'
import {
  askBi,
  exportBi,
  getBiReport,
  getPushSettings,
  savePushSettings,
  sendReportNow,
  type BiPushSettings,
  type BiRangeQuery,
  type BiReportRecord,
} from '../../api/biReport'
import { saveFile } from '../../app/download'
import { showError } from '../../app/dialogs'
import { messageOf } from '../../app/http'
import { customPreset, quickRange } from './biRange'

export const QUICK_RANGES = [7, 30, 90] as const

/**
 * The BI report's state: the range (quick days or custom dates), the loaded report, the
 * question box and the push dialog. `onLoaded` runs after a report arrived and the page has
 * been redrawn (the page draws its charts there).
 */
export function useBiReport(onLoaded: (report: BiReportRecord) => void) {
  const quickDays = ref<number | null>(30)
  const custom = ref(false)
  const customStart = ref('')
  const customEnd = ref('')
  const report = shallowRef<BiReportRecord | null>(null)
  const loading = ref(false)
  // Why the custom dates were refused; shown beside them, since the report keeps the old range.
  const rangeError = ref('')

  function rangeQuery(): BiRangeQuery {
    if (custom.value) {
      const q: BiRangeQuery = {}
      if (customStart.value) q.start = customStart.value
      if (customEnd.value) q.end = customEnd.value
      return q
    }
    return quickRange(quickDays.value ?? 30, new Date())
  }

  async function load(): Promise<void> {
    loading.value = true
    try {
      report.value = await getBiReport(rangeQuery())
      rangeError.value = ''
      await nextTick()
      onLoaded(report.value)
    } catch (err) {
      // A failed load keeps the report and charts shown; chosen dates that were refused say why.
      rangeError.value = custom.value ? messageOf(err) : ''
    } finally {
      loading.value = false
    }
  }

  function chooseQuick(days: number): Promise<void> {
    quickDays.value = days
    custom.value = false
    customStart.value = ''
    customEnd.value = ''
    rangeError.value = ''
    return load()
  }

  function chooseCustom(): Promise<void> {
    custom.value = true
    quickDays.value = null
    const preset = customPreset(new Date())
    customStart.value = preset.start
    customEnd.value = preset.end
    return load()
  }

  /** Exports the range the page shows, whichever way it was chosen. */
  async function exportCsv(): Promise<void> {
    const loaded = report.value
    if (!loaded) return
    try {
      const file = await exportBi({ start: loaded.range.start, end: loaded.range.end })
      saveFile(file, `BI报表_${loaded.range.start}_${loaded.range.end}.csv`)
    } catch (err) {
      showError('导出失败：', err)
    }
  }

  // The question box.
  const question = ref('')
  const asking = ref(false)
  const answer = ref('')
  const answerSource = ref('')
  const answerError = ref(false)

  async function ask(text?: string): Promise<void> {
    if (text !== undefined) question.value = text
    const q = question.value.trim()
    if (!q) return
    asking.value = true
    answer.value = ''
    answerSource.value = ''
    answerError.value = false
    try {
      const a = await askBi(q)
      answer.value = a.answer ?? ''
      answerSource.value = a.source ?? ''
    } catch (err) {
      answer.value = '问数失败：' + (messageOf(err) || '请稍后重试')
      answerError.value = true
    } finally {
      asking.value = false
    }
  }

  // The push dialog.
  const push = reactive({
    open: false,
    busy: false,
    settings: { enabled: '0', wecom_user: '' } as BiPushSettings,
    message: '',
    error: false,
  })

  function showResult(text: string, error: boolean) {
    push.message = text
    push.error = error
  }

  async function openPush(): Promise<void> {
    push.open = true
    showResult('', false)
    try {
      const s = await getPushSettings()
      push.settings = { enabled: s?.enabled ?? '0', wecom_user: s?.wecom_user ?? '' }
    } catch (err) {
      showResult('读取配置失败：' + messageOf(err), true)
    }
  }

  async function savePush(): Promise<void> {
    push.busy = true
    showResult('', false)
    try {
      await savePushSettings({ ...push.settings })
      showResult('设置已保存', false)
    } catch (err) {
      showResult('保存失败：' + messageOf(err), true)
    } finally {
      push.busy = false
    }
  }

  async function testPush(): Promise<void> {
    push.busy = true
    showResult('', false)
    try {
      await savePushSettings({ ...push.settings })
      const r = await sendReportNow()
      const result = r?.result ?? ''
      showResult('推送结果：' + result, !result.startsWith('已推送'))
    } catch (err) {
      showResult('推送失败：' + messageOf(err), true)
    } finally {
      push.busy = false
    }
  }

  return {
    quickDays,
    custom,
    customStart,
    customEnd,
    report,
    loading,
    rangeError,
    load,
    chooseQuick,
    chooseCustom,
    exportCsv,
    question,
    asking,
    answer,
    answerSource,
    answerError,
    ask,
    push,
    openPush,
    savePush,
    testPush,
  }
}
