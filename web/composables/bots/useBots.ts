import { computed, ref } from 'vue'
import { createBot, deleteBot, listBots, updateBot } from '../../api/bots'
import type { Bot, BotForm } from '../../api/bots'
import { confirmNamed } from '../../app/dialogs'
import { useEditDialog } from '../shared/useEditDialog'
import { botFigures, filterBots, parseKeywords } from './botRules'

function blankForm(): BotForm {
  return {
    name: '',
    description: '',
    channel_types: [],
    routing_keywords: [],
    is_default: false,
    active: true,
  }
}

/** State and actions of the bots page: list, search, figures, dialog, toggle and delete. */
export function useBots() {
  const bots = ref<Bot[]>([])
  const search = ref('')
  const keywordText = ref('')
  const dialog = useEditDialog<BotForm, Bot>(blankForm, (row) => ({
    name: row.name,
    description: row.description ?? '',
    channel_types: [...(row.channel_types ?? [])],
    routing_keywords: [...(row.routing_keywords ?? [])],
    is_default: row.is_default,
    active: row.active,
  }))

  const shown = computed(() => filterBots(bots.value, search.value))
  const figures = computed(() => botFigures(bots.value))
  const keywords = computed(() => parseKeywords(keywordText.value))
  const canSave = computed(() => dialog.form.value.name.trim() !== '' && !dialog.saving.value)

  /** A failed load keeps what is shown. */
  async function load(): Promise<void> {
    try {
      bots.value = await listBots()
    } catch {
      // silent by design: the table keeps its rows
    }
  }

  function openCreate(): void {
    keywordText.value = ''
    dialog.openCreate()
  }

  function openEdit(bot: Bot): void {
    keywordText.value = (bot.routing_keywords ?? []).join('\n')
    dialog.openEdit(bot)
  }

  async function save(): Promise<void> {
    if (dialog.saving.value) return
    const saved = await dialog.save((form, editing) => {
      const body: BotForm = { ...form, routing_keywords: keywords.value }
      return editing ? updateBot(editing.id, body) : createBot(body)
    })
    if (saved) await load()
  }

  async function toggle(bot: Bot): Promise<void> {
    try {
      await updateBot(bot.id, { ...bot, active: !bot.active })
      await load()
    } catch {
      // silent by design
    }
  }

  async function remove(bot: Bot): Promise<void> {
    if (!confirmNamed('确认删除机器人', bot.name, '？其专属知识会回到全局知识库。')) return
    try {
      await deleteBot(bot.id)
      await load()
    } catch {
      // silent by design
    }
  }

  return {
    bots,
    search,
    shown,
    figures,
    keywordText,
    keywords,
    dialog,
    canSave,
    load,
    openCreate,
    openEdit,
    save,
    toggle,
    remove,
  }
}
