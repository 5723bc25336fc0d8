import { ref, shallowRef } from 'vue'
import {
  createApp,
  deleteApp,
  exportDocument,
  listApps,
  resetSecret,
  toggleApp,
  updateApp,
} from '../../api/openPlatform'
import type { AppFields, Credentials, OpenApp } from '../../api/openPlatform'
import { alertMessage, confirmNamed, showError } from '../../app/dialogs'
import { saveFile } from '../../app/download'
import { useEditDialog } from '../shared/useEditDialog'

/** Width of today's-use bar in percent: a limit of 0 counts as 1, never past 100. */
export function usagePercent(dayCount: number, dayLimit: number): number {
  return Math.min(100, Math.round((dayCount / Math.max(dayLimit, 1)) * 100))
}

/** The call example of the credentials dialog. */
export function curlExample(c: Credentials): string {
  return (
    `curl -X POST /api/openapi/orders/query -H "X-App-Id: ${c.app_id}" ` +
    `-H "X-App-Secret: ${c.secret}" -H "Content-Type: application/json" ` +
    `-d '{"order_no":"O202601010001"}'`
  )
}

function blankForm(): AppFields {
  return { name: '', qps_limit: 10, day_limit: 10000 }
}

/** Copies to the clipboard; without clipboard access nothing happens. */
export async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard) return
  try {
    await navigator.clipboard.writeText(text)
    alertMessage('已复制')
  } catch {
    alertMessage('复制失败，请手动复制')
  }
}

/** Applications, the application dialog and the once-only credentials of the open platform. */
export function useOpenPlatform() {
  const apps = ref<OpenApp[]>([])
  const loading = ref(true)
  const dialog = useEditDialog<AppFields, OpenApp>(blankForm, (a) => ({
    name: a.name,
    qps_limit: a.qps_limit,
    day_limit: a.day_limit,
  }))
  /** Set only between issuing and "我已保存". */
  const credentials = shallowRef<Credentials | null>(null)

  async function load(): Promise<void> {
    try {
      apps.value = await listApps()
    } catch {
      // a failed load shows nothing new
    } finally {
      loading.value = false
    }
  }

  async function save(): Promise<void> {
    if (dialog.saving.value) return
    const creating = dialog.editing.value === null
    let issued: Credentials | null = null
    const saved = await dialog.save(async (form, editing) => {
      const fields = { name: form.name, qps_limit: form.qps_limit, day_limit: form.day_limit }
      if (editing) await updateApp(editing.id, fields)
      else issued = await createApp(fields)
    }, '')
    if (!saved) return
    await load()
    if (creating && issued) credentials.value = issued
  }

  async function reset(app: OpenApp): Promise<void> {
    if (!confirmNamed('重置应用', app.name, '的密钥？旧密钥立即失效。')) return
    try {
      credentials.value = await resetSecret(app.id)
    } catch (err) {
      showError('', err)
    }
  }

  async function toggle(app: OpenApp): Promise<void> {
    try {
      await toggleApp(app.id)
      await load()
    } catch (err) {
      showError('', err)
    }
  }

  async function remove(app: OpenApp): Promise<void> {
    if (!confirmNamed('删除应用', app.name, '？其凭证将立即失效。')) return
    try {
      await deleteApp(app.id)
      await load()
    } catch (err) {
      showError('', err)
    }
  }

  async function exportSpec(): Promise<void> {
    try {
      const doc = await exportDocument()
      const blob = new Blob([JSON.stringify(doc, null, 2)], { type: 'application/json' })
      saveFile(blob, 'yanchu-openapi.json')
    } catch (err) {
      showError('', err)
    }
  }

  return { apps, loading, dialog, credentials, load, save, reset, toggle, remove, exportSpec }
}
