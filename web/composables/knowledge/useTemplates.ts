import { ref } from 'vue'
import {
  applyBuiltinTemplate,
  applySharedTemplate,
  deleteOwnTemplate,
  listBuiltinTemplates,
  listOwnTemplates,
  listSharedTemplates,
  saveOwnTemplate,
  toggleOwnTemplate,
} from '../../api/templates'
import type {
  BuiltinTemplate,
  MarketTemplate,
  OwnTemplate,
  TemplateForm,
} from '../../api/templates'
import type { ImportAnswer } from '../../api/knowledge'

export type TemplateTab = 'builtin' | 'market' | 'mine'

function blankForm(): TemplateForm {
  return { name: '', industry: '', description: '' }
}

/**
 * The three template lists and their operations, shared by the template market page and the
 * knowledge page's template window. Each page decides how it reports outcomes.
 */
export function useTemplates() {
  const tab = ref<TemplateTab>('builtin')
  const builtin = ref<BuiltinTemplate[]>([])
  const shared = ref<MarketTemplate[]>([])
  const mine = ref<OwnTemplate[]>([])
  const form = ref<TemplateForm>(blankForm())
  const saving = ref(false)

  /** All three at once, replaced together when all have arrived; a failure keeps them. */
  async function loadAll(): Promise<boolean> {
    try {
      const [b, s, m] = await Promise.all([
        listBuiltinTemplates(),
        listSharedTemplates(),
        listOwnTemplates(),
      ])
      builtin.value = b
      shared.value = s
      mine.value = m
      return true
    } catch {
      return false
    }
  }

  async function loadShared(): Promise<void> {
    shared.value = await listSharedTemplates()
  }

  async function loadMine(): Promise<void> {
    mine.value = await listOwnTemplates()
  }

  function applyBuiltin(t: BuiltinTemplate): Promise<ImportAnswer> {
    return applyBuiltinTemplate(t.key)
  }

  function applyShared(t: MarketTemplate): Promise<ImportAnswer> {
    return applySharedTemplate(t.id)
  }

  /** Saves the form as an own template and empties it; throws on failure (form kept). */
  async function saveForm(): Promise<void> {
    if (saving.value) return
    saving.value = true
    try {
      await saveOwnTemplate(form.value)
      form.value = blankForm()
    } finally {
      saving.value = false
    }
  }

  async function toggle(t: OwnTemplate): Promise<boolean> {
    const published = await toggleOwnTemplate(t.id)
    t.published = published
    return published
  }

  async function remove(t: OwnTemplate): Promise<void> {
    await deleteOwnTemplate(t.id)
  }

  return {
    tab,
    builtin,
    shared,
    mine,
    form,
    saving,
    loadAll,
    loadShared,
    loadMine,
    applyBuiltin,
    applyShared,
    saveForm,
    toggle,
    remove,
  }
}
