import { ref } from 'vue'
import type { Ref } from 'vue'
import {
  createSchedule,
  decideRun,
  deleteSchedule,
  listRuns,
  listSchedules,
  testSchedule,
  updateSchedule,
} from '../../api/flows'
import { listChannels } from '../../api/channels'
import type { Channel } from '../../api/channels'
import type { FlowRun, FlowSchedule, ScheduleForm, ScheduleTestResult } from '../../api/flows'
import { alertMessage, confirmAction, confirmNamed } from '../../app/dialogs'
import { messageOf } from '../../app/http'

export const RUN_STATUS_LABELS: Record<string, string> = {
  pending_approval: '待审批',
  completed: '已完成',
  transferred: '已转人工',
  failed: '执行失败',
}

export const KIND_LABELS: Record<string, string> = {
  wechat_mp: '公众号',
  wechat: '公众号',
  miniapp: '小程序',
  douyin: '抖音',
  wecom: '企微',
  web: 'web',
}

export const CRON_PRESETS = [
  { value: '', label: '自定义…' },
  { value: '0 9 * * *', label: '每天 9:00' },
  { value: '0 9 * * 1', label: '每周一 9:00' },
  { value: '0 9 * * 1,3,5', label: '周一三五 9:00' },
  { value: '0 0 * * *', label: '每天 0:00' },
  { value: '*/30 * * * *', label: '每 30 分钟' },
]

export const SCHEDULE_KINDS = [
  { value: 'web', label: 'web（仅记录运行）' },
  { value: 'wechat', label: '微信公众号' },
  { value: 'miniapp', label: '微信小程序' },
  { value: 'douyin', label: '抖音' },
  { value: 'wecom', label: '企业微信' },
]

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind
}

/** Characters 6 to 16 of an ISO date-time: "01-02T09:00". */
export function shortTime(iso: string | undefined): string {
  return (iso ?? '').slice(5, 16)
}

export function blankSchedule(): ScheduleForm {
  return {
    name: '',
    cron: '0 9 * * *',
    trigger_text: '',
    channel_type: 'web',
    channel_id: 0,
    user_ref: '',
  }
}

export function scheduleForm(row: FlowSchedule): ScheduleForm {
  return {
    name: row.name || '',
    cron: row.cron || '0 9 * * *',
    trigger_text: row.trigger_text || '',
    channel_type: row.channel_type || 'web',
    channel_id: row.channel_id || 0,
    user_ref: row.user_ref || '',
  }
}

/** Channels the picker offers for a kind: `wechat` takes official accounts of both spellings. */
export function channelsFor(channels: Channel[], kind: string): Channel[] {
  if (kind === 'wechat') {
    return channels.filter((c) => c.channel_type === 'wechat_mp' || c.channel_type === 'wechat')
  }
  return channels.filter((c) => c.channel_type === kind)
}

/** The alert text of a test run. */
export function testResultText(r: ScheduleTestResult): string {
  const push =
    r.push === 'sent' ? '推送成功' : r.push === 'failed' ? '推送失败' : '跳过（web/无回复）'
  const lines = [
    '执行完成：' + (r.ok ? '成功' : '失败'),
    '状态：' + (r.status || '-') + '  · 推送：' + push,
  ]
  if (r.reply) lines.push('回复：' + r.reply)
  if (!r.ok && r.msg) lines.push(r.msg)
  return lines.join('\n')
}

/** The runs panel and the schedules panel of the selected flow. */
export function useFlowPanels(flowId: Ref<number | null>) {
  const runsOpen = ref(false)
  const runs = ref<FlowRun[]>([])

  const schedulesOpen = ref(false)
  const schedules = ref<FlowSchedule[]>([])
  const channels = ref<Channel[]>([])
  const form = ref<ScheduleForm>(blankSchedule())
  const editingId = ref<number | null>(null)
  const preset = ref('')
  const saving = ref(false)
  const testingId = ref<number | null>(null)

  async function openRuns(): Promise<void> {
    if (flowId.value === null) return
    try {
      runs.value = await listRuns(flowId.value)
      runsOpen.value = true
    } catch {
      // the panel stays closed
    }
  }

  async function reloadRuns(): Promise<void> {
    if (flowId.value === null) return
    try {
      runs.value = await listRuns(flowId.value)
    } catch {
      // keep what is shown
    }
  }

  async function decide(run: FlowRun, approved: boolean): Promise<void> {
    const word = approved ? '同意' : '拒绝'
    const text =
      '确认' + word + '该审批？' + (approved ? '' : '流程将沿「拒绝」分支继续（通常转人工）。')
    if (!confirmAction(text)) return
    try {
      const result = await decideRun(run.id, approved)
      alertMessage(result.reply || '已处理')
      await reloadRuns()
    } catch {
      // a failed approval leaves the list as it was
    }
  }

  function resetForm(): void {
    form.value = blankSchedule()
    editingId.value = null
    preset.value = ''
  }

  async function reloadSchedules(): Promise<void> {
    if (flowId.value === null) return
    try {
      schedules.value = await listSchedules(flowId.value)
    } catch {
      // keep what is shown
    }
  }

  async function openSchedules(): Promise<void> {
    if (flowId.value === null) return
    resetForm()
    try {
      const [rows, chans] = await Promise.all([listSchedules(flowId.value), listChannels()])
      schedules.value = rows
      channels.value = chans
      schedulesOpen.value = true
    } catch {
      // the panel stays closed
    }
  }

  function choosePreset(value: string): void {
    preset.value = value
    if (value) form.value.cron = value
  }

  function chooseKind(kind: string): void {
    form.value.channel_type = kind
    form.value.channel_id = 0
  }

  function edit(row: FlowSchedule): void {
    form.value = scheduleForm(row)
    editingId.value = row.id
    preset.value = ''
  }

  async function saveSchedule(): Promise<void> {
    if (flowId.value === null) {
      alertMessage('请先选择流程')
      return
    }
    if (!form.value.cron.trim()) {
      alertMessage('请填写 cron 表达式（分 时 日 月 周）')
      return
    }
    if (form.value.channel_type !== 'web' && !form.value.user_ref.trim()) {
      alertMessage('非 web 渠道需填写目标用户标识')
      return
    }
    saving.value = true
    try {
      if (editingId.value !== null) await updateSchedule(editingId.value, { ...form.value })
      else await createSchedule(flowId.value, { ...form.value })
      resetForm()
      await reloadSchedules()
    } catch (err) {
      alertMessage(errorOr(err, '保存失败'))
    } finally {
      saving.value = false
    }
  }

  async function toggle(row: FlowSchedule): Promise<void> {
    try {
      await updateSchedule(row.id, { ...row, enabled: !row.enabled })
      await reloadSchedules()
    } catch {
      // a failed switch leaves the list as it was
    }
  }

  async function remove(row: FlowSchedule): Promise<void> {
    if (!confirmNamed('确认删除定时任务', row.name || '未命名', '？')) return
    try {
      await deleteSchedule(row.id)
      await reloadSchedules()
    } catch {
      // a failed delete leaves the list as it was
    }
  }

  async function runNow(row: FlowSchedule): Promise<void> {
    testingId.value = row.id
    try {
      const result = await testSchedule(row.id)
      alertMessage(testResultText(result))
      await reloadSchedules()
    } catch (err) {
      alertMessage(errorOr(err, '执行失败'))
    } finally {
      if (testingId.value === row.id) testingId.value = null
    }
  }

  return {
    runsOpen,
    runs,
    openRuns,
    decide,
    schedulesOpen,
    schedules,
    channels,
    form,
    editingId,
    preset,
    saving,
    testingId,
    openSchedules,
    choosePreset,
    chooseKind,
    edit,
    resetForm,
    saveSchedule,
    toggle,
    remove,
    runNow,
  }
}

/** The server's `detail` when the answer carried one; the client's own fallbacks read as none. */
function errorOr(err: unknown, fallback: string): string {
  const text = messageOf(err)
  if (text === '请求失败' || /^Request failed with status code/.test(text)) return fallback
  if (/^timeout of \d+ms exceeded$/.test(text)) return fallback
  return text
}

export type FlowPanels = ReturnType<typeof useFlowPanels>
