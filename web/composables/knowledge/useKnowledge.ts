import { computed, ref } from 'vue'
import { listBots } from '../../api/bots'
import type { Bot } from '../../api/bots'
import {
  createKnowledge,
  deleteKnowledge,
  importKnowledgeCsv,
  listKnowledge,
  listMisses,
  resolveMiss,
  updateKnowledge,
} from '../../api/knowledge'
import type { KnowledgeEntry, KnowledgeForm, KnowledgeMiss } from '../../api/knowledge'
import { alertMessage, confirmAction, showError } from '../../app/dialogs'
import { useEditDialog } from '../shared/useEditDialog'
import { csvImportText, filterEntries, referenceText } from './knowledgeRules'

function blankForm(): KnowledgeForm {
  return { question: '', answer: '', category: '默认', attachment: '', bot_id: null }
}

/** State and actions of the knowledge page: entries, misses, bots, the entry dialog, import. */
export function useKnowledge() {
  const entries = ref<KnowledgeEntry[]>([])
  const misses = ref<KnowledgeMiss[]>([])
  const bots = ref<Bot[]>([])
  const search = ref('')
  const dialog = useEditDialog<KnowledgeForm, KnowledgeEntry>(blankForm, (row) => ({
    question: row.question,
    answer: row.answer,
    category: row.category ?? '默认',
    attachment: row.attachment ?? '',
    bot_id: row.bot_id ?? null,
  }))

  const shown = computed(() => filterEntries(entries.value, search.value))
  const pendingMisses = computed(() => misses.value.filter((m) => m.status === 'pending').length)
  const figures = computed(() => {
    const active = entries.value.filter((e) => e.active).length
    return [
      { label: '知识总数', value: entries.value.length },
      { label: '已启用', value: active },
      { label: '已停用', value: entries.value.length - active },
      { label: '未命中待处理', value: pendingMisses.value },
    ]
  })
  const canSave = computed(
    () =>
      dialog.form.value.question.trim() !== '' &&
      dialog.form.value.answer.trim() !== '' &&
      !dialog.saving.value,
  )

  /** The three lists one after the other; a failure stops the rest and shows nothing. */
  async function load(): Promise<void> {
    try {
      entries.value = await listKnowledge()
      misses.value = await listMisses()
      bots.value = await listBots()
    } catch {
      // silent by design: the page keeps what it shows
    }
  }

  async function save(): Promise<void> {
    if (dialog.saving.value) return
    const saved = await dialog.save((form, editing) =>
      editing ? updateKnowledge(editing.id, form) : createKnowledge(form),
    )
    if (saved) await load()
  }

  async function toggle(entry: KnowledgeEntry): Promise<void> {
    try {
      await updateKnowledge(entry.id, { ...entry, active: !entry.active })
      await load()
    } catch {
      // silent by design
    }
  }

  async function remove(entry: KnowledgeEntry): Promise<void> {
    if (!confirmAction('确认删除该知识？')) return
    try {
      await deleteKnowledge(entry.id)
      await load()
    } catch {
      // silent by design
    }
  }

  /** Sends the chosen CSV file; the caller clears the chooser. */
  async function importCsv(file: File | undefined): Promise<void> {
    if (!file) return
    try {
      const answer = await importKnowledgeCsv(file)
      alertMessage(csvImportText(answer))
      await load()
    } catch (err) {
      // The service names the bad row; without it the user could not fix the file.
      showError('导入失败：', err)
    }
  }

  async function resolve(miss: KnowledgeMiss): Promise<void> {
    const reference = referenceText(miss)
    if (reference && !confirmAction('将以该答案写入知识库：\n\n' + reference + '\n\n确认？')) return
    try {
      await resolveMiss(miss.id)
      await load()
    } catch {
      // silent by design
    }
  }

  return {
    entries,
    misses,
    bots,
    search,
    shown,
    pendingMisses,
    figures,
    dialog,
    canSave,
    load,
    save,
    toggle,
    remove,
    importCsv,
    resolve,
  }
}
