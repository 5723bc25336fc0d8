import { getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import type { Ref } from 'vue'
import {
  acceptCall,
  appendTranscript,
  callStats,
  createCall,
  exportCalls,
  finishCall,
  gatewayName,
  getCall,
  listAgents,
  listCalls,
  mockCall,
  mockSpeak,
  reanalyzeCall,
} from '../../api/voice'
import type { CallFilter, UserRecord, VoiceCall, VoiceStats } from '../../api/voice'
import { alertMessage, confirmAction, showError } from '../../app/dialogs'
import { saveFile } from '../../app/download'
import { exportFileName } from './voiceLabels'

export const POLL_MS = 2000

export function useVoiceCalls() {
  const calls: Ref<VoiceCall[]> = ref([])
  const stats: Ref<VoiceStats | null> = ref(null)
  const agents: Ref<UserRecord[]> = ref([])
  const filter: Ref<CallFilter> = ref({ status: '', date_from: '', date_to: '', q: '' })
  const gateway = ref('mock')
  const createOpen = ref(false)
  const createForm = ref<{ phone: string; channel: string; agent_id: number | null }>({
    phone: '',
    channel: '呼入',
    agent_id: null,
  })
  const mockOpen = ref(false)
  const mockForm = ref({ phone: '', text: '' })
  const current: Ref<VoiceCall | null> = ref(null)
  const line = ref<{ role: string; text: string }>({ role: 'customer', text: '' })
  const speech = ref('')
  let timer: ReturnType<typeof setInterval> | null = null

  function agentName(id: number | null | undefined): string {
    const agent = agents.value.find((a) => a.id === id)
    return agent ? agent.nickname || agent.username || '—' : '—'
  }

  async function reload(): Promise<void> {
    calls.value = await listCalls(filter.value)
    callStats(filter.value.date_from, filter.value.date_to).then(
      (s) => (stats.value = s),
      () => undefined,
    )
  }

  async function reloadQuietly(): Promise<void> {
    try {
      await reload()
    } catch {
      // A failed load keeps the old list.
    }
  }

  async function start(): Promise<void> {
    try {
      await reload()
    } catch {
      return
    }
    try {
      agents.value = await listAgents()
    } catch {
      // Names show "—".
    }
    try {
      gateway.value = await gatewayName()
    } catch {
      // Stays mock.
    }
  }

  function stopPolling(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function startPolling(id: number): void {
    stopPolling()
    timer = setInterval(async () => {
      try {
        const call = await getCall(id)
        current.value = call
        if (call.status !== '分析中') {
          stopPolling()
          await reloadQuietly()
        }
      } catch {
        // Tried again at the next tick.
      }
    }, POLL_MS)
  }

  // After a hang-up or a new check. The check may already be over when the call is read (it
  // can end between the list's load and this read); then no poll would come to refresh the
  // list, so it is refreshed here.
  async function followCheck(id: number): Promise<void> {
    const call = await getCall(id)
    current.value = call
    if (call.status === '分析中') startPolling(id)
    else {
      stopPolling()
      await reloadQuietly()
    }
  }

  async function open(id: number): Promise<void> {
    try {
      const call = await getCall(id)
      current.value = call
      stopPolling()
      if (call.status === '分析中') startPolling(id)
    } catch (err) {
      showError('', err)
    }
  }

  function close(): void {
    stopPolling()
    current.value = null
  }

  async function refreshCurrent(): Promise<void> {
    if (!current.value) return
    current.value = await getCall(current.value.id)
  }

  function openCreate(): void {
    createForm.value = { phone: '', channel: '呼入', agent_id: null }
    createOpen.value = true
  }

  async function submitCreate(): Promise<void> {
    try {
      await createCall(createForm.value)
      createOpen.value = false
      await reloadQuietly()
    } catch (err) {
      showError('', err)
    }
  }

  function openMock(): void {
    mockForm.value = { phone: '', text: '' }
    mockOpen.value = true
  }

  async function submitMock(): Promise<void> {
    try {
      const answer = await mockCall(mockForm.value.phone, mockForm.value.text)
      mockOpen.value = false
      current.value = answer.call
      stopPolling()
      if (answer.tip) alertMessage(answer.tip)
      await reloadQuietly()
    } catch (err) {
      showError('', err)
    }
  }

  async function append(): Promise<void> {
    const text = line.value.text.trim()
    if (!text || !current.value) return
    try {
      await appendTranscript(current.value.id, line.value.role, text)
      line.value.text = ''
      await refreshCurrent()
    } catch (err) {
      showError('', err)
    }
  }

  async function speak(): Promise<void> {
    const text = speech.value.trim()
    if (!text || !current.value) return
    try {
      const answer = await mockSpeak(current.value.id, text)
      speech.value = ''
      current.value = answer.call
    } catch (err) {
      showError('', err)
    }
  }

  async function accept(): Promise<void> {
    if (!current.value || !confirmAction('确认由当前账号接听该电话？')) return
    try {
      await acceptCall(current.value.id)
      await refreshCurrent()
    } catch (err) {
      showError('', err)
    }
  }

  async function finish(id: number): Promise<void> {
    if (!confirmAction('结束通话并开始 AI 质检？')) return
    try {
      await finishCall(id)
      await reloadQuietly()
      await followCheck(id)
    } catch (err) {
      showError('', err)
    }
  }

  async function reanalyze(id: number): Promise<void> {
    try {
      await reanalyzeCall(id)
      await reloadQuietly()
      await followCheck(id)
    } catch (err) {
      showError('', err)
    }
  }

  async function exportCsv(): Promise<void> {
    const { date_from, date_to } = filter.value
    try {
      saveFile(await exportCalls(date_from, date_to), exportFileName(date_from, date_to))
    } catch (err) {
      showError('', err)
    }
  }

  // Leaving the page stops polling (tests use the composable without a page).
  if (getCurrentInstance()) onBeforeUnmount(stopPolling)

  return {
    calls,
    stats,
    agents,
    filter,
    gateway,
    createOpen,
    createForm,
    mockOpen,
    mockForm,
    current,
    line,
    speech,
    agentName,
    start,
    reload: reloadQuietly,
    open,
    close,
    openCreate,
    submitCreate,
    openMock,
    submitMock,
    append,
    speak,
    accept,
    finish,
    reanalyze,
    exportCsv,
    isPolling: () => timer !== null,
  }
}
