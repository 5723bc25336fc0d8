import { computed, ref } from 'vue'
import {
  applyTemplate,
  createCategory,
  createSample,
  deleteSample,
  listCategories,
  listSamples,
  listTemplates,
} from '../../api/intents'
import type { IntentCategory, IntentSample, IntentTemplate } from '../../api/intents'
import { alertMessage, confirmAction } from '../../app/dialogs'
import { messageOf } from '../../app/http'

/** Intents, the selected intent's samples and the industry templates of the intents page. */
export function useIntentData() {
  const categories = ref<IntentCategory[]>([])
  const selectedId = ref<number | null>(null)
  const samples = ref<IntentSample[]>([])
  const templates = ref<IntentTemplate[]>([])
  const newCategoryName = ref('')
  const newSampleText = ref('')
  /** The backend that answers recognition, as the categories answer names it. */
  const currentBackend = ref('auto')
  /** The model kinds the server can train; null until it says. */
  const trainable = ref<string[] | null>(null)
  const loaded = ref(false)
  const loadFailed = ref(false)

  const selected = computed(() => categories.value.find((c) => c.id === selectedId.value) ?? null)

  async function loadSamples(): Promise<void> {
    const id = selectedId.value
    if (id === null) return
    try {
      const items = await listSamples(id)
      if (selectedId.value === id) samples.value = items
    } catch {
      // a failed load keeps what is shown
    }
  }

  async function loadTemplates(): Promise<void> {
    try {
      templates.value = await listTemplates()
    } catch {
      // a failed load keeps what is shown
    }
  }

  async function loadCategories(): Promise<void> {
    try {
      const answer = await listCategories()
      categories.value = answer.items
      if (answer.backend) currentBackend.value = answer.backend
      if (answer.trainable) trainable.value = answer.trainable
      loadFailed.value = false
    } catch {
      loadFailed.value = !loaded.value
      return
    } finally {
      loaded.value = true
    }
    if (selectedId.value === null && categories.value.length > 0) {
      selectedId.value = categories.value[0].id
    }
    void loadSamples()
    void loadTemplates()
  }

  function select(id: number): void {
    if (selectedId.value === id) return
    selectedId.value = id
    samples.value = []
    void loadSamples()
  }

  async function addCategory(): Promise<void> {
    const name = newCategoryName.value.trim()
    if (!name) return
    try {
      await createCategory(name)
    } catch {
      return
    }
    newCategoryName.value = ''
    await loadCategories()
  }

  async function addSample(): Promise<void> {
    const text = newSampleText.value.trim()
    if (!text || selectedId.value === null) return
    try {
      await createSample(selectedId.value, text)
    } catch {
      return
    }
    newSampleText.value = ''
    await loadSamples()
  }

  async function removeSample(id: number): Promise<void> {
    try {
      await deleteSample(id)
    } catch {
      return
    }
    await loadSamples()
  }

  async function importTemplate(t: IntentTemplate): Promise<void> {
    const question =
      '导入「' +
      t.industry +
      '」行业模板？将新增 ' +
      t.intent_count +
      ' 个意图分类及 ' +
      t.sample_count +
      ' 条示例样本。'
    if (!confirmAction(question)) return
    try {
      const answer = await applyTemplate(t.industry)
      alertMessage(answer?.tip ?? '')
    } catch (err) {
      alertMessage(messageOf(err))
      return
    }
    await loadCategories()
  }

  return {
    categories,
    selectedId,
    selected,
    samples,
    templates,
    newCategoryName,
    newSampleText,
    currentBackend,
    trainable,
    loaded,
    loadFailed,
    loadCategories,
    select,
    addCategory,
    addSample,
    removeSample,
    importTemplate,
  }
}
