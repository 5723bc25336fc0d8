import { ref } from 'vue'
import { listSitePages, resetSitePage, saveSitePage } from '../../api/sitePages'
import type { SiteContent, SitePage } from '../../api/sitePages'
import { alertMessage, confirmNamed } from '../../app/dialogs'
import { messageOf } from '../../app/http'
import { SITE_BASE_KEY } from '../../app/storageKeys'
import { previewAddress } from './saasRules'

const DEFAULT_SITE_BASE = 'http://127.0.0.1:8081'

type Row = Record<string, string>

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value ?? {})) as T
}

/** The operator's 官网内容 page: page list, the open page's editing copy, save, reset, preview. */
export function useSiteCms() {
  const pages = ref<SitePage[]>([])
  const current = ref<SitePage | null>(null)
  const draft = ref<SiteContent>({})
  const saving = ref(false)
  const error = ref('')
  const siteBase = ref(localStorage.getItem(SITE_BASE_KEY) || DEFAULT_SITE_BASE)

  function open(page: SitePage): void {
    current.value = page
    const copy: SiteContent = deepCopy(page.content ?? {})
    for (const field of page.fields)
      if ((field.type === 'list' || field.type === 'faq') && !Array.isArray(copy[field.key]))
        copy[field.key] = []
    draft.value = copy
  }

  async function load(): Promise<void> {
    try {
      pages.value = await listSitePages()
      if (pages.value.length > 0 && !current.value) open(pages.value[0])
    } catch (err) {
      error.value = messageOf(err)
    }
  }

  function rows(key: string): Row[] {
    if (!Array.isArray(draft.value[key])) draft.value[key] = []
    return draft.value[key] as Row[]
  }

  function addRow(key: string, type: string): void {
    rows(key).push(type === 'faq' ? { q: '', a: '' } : { icon: '⭐', title: '', desc: '' })
  }

  function moveRow(key: string, index: number, by: -1 | 1): void {
    const list = rows(key)
    const other = index + by
    if (other < 0 || other >= list.length) return
    ;[list[index], list[other]] = [list[other], list[index]]
  }

  function removeRow(key: string, index: number): void {
    rows(key).splice(index, 1)
  }

  async function save(): Promise<void> {
    const page = current.value
    if (!page || saving.value) return
    saving.value = true
    error.value = ''
    try {
      await saveSitePage(page.page_key, page.title, deepCopy(draft.value))
      await reloadAndReopen(page.page_key)
      alertMessage('已保存，官网刷新后生效')
    } catch (err) {
      error.value = messageOf(err)
    } finally {
      saving.value = false
    }
  }

  /**
   * After a save or a reset the list is read again and the open page reopened from it, so the
   * editor and every later visit to the page show what the service stored.
   */
  async function reloadAndReopen(key: string): Promise<void> {
    pages.value = await listSitePages()
    const fresh = pages.value.find((p) => p.page_key === key)
    if (fresh) open(fresh)
  }

  async function reset(): Promise<void> {
    const page = current.value
    if (!page || !confirmNamed('确认将', page.title, '重置为默认内容？')) return
    try {
      await resetSitePage(page.page_key)
      await reloadAndReopen(page.page_key)
    } catch (err) {
      error.value = messageOf(err)
    }
  }

  function preview(): void {
    const page = current.value
    if (!page) return
    const address = previewAddress(siteBase.value, page.page_key, page.lang)
    localStorage.setItem(SITE_BASE_KEY, siteBase.value)
    window.open(address, '_blank', 'noopener')
  }

  return {
    pages,
    current,
    draft,
    saving,
    error,
    siteBase,
    load,
    open,
    rows,
    addRow,
    moveRow,
    removeRow,
    save,
    reset,
    preview,
  }
}
