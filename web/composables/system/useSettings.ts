import { ref } from 'vue'
import {
  addSensitiveWord,
  deleteSensitiveWord,
  listSensitiveWords,
  readSettings,
  saveSettings,
} from '../../api/settings'
import type {
  SensitiveAction,
  SensitiveWord,
  SettingPair,
  SettingsRecord,
} from '../../api/settings'
import { alertMessage } from '../../app/dialogs'
import { messageOf } from '../../app/http'

export type Lang = 'zh' | 'en'

/** The texts of one language. */
export interface LangTexts {
  welcome: string
  quick_questions: string
  fallback: string
  widget_title: string
  widget_subtitle: string
  widget_bubble_text: string
  widget_quick_label: string
}

export interface SettingsForm {
  ai_enabled: boolean
  widget_width: number
  widget_height: number
  widget_primary_color: string
  widget_quick_limit: number
  zh: LangTexts
  en: LangTexts
}

const TEXT_KEYS: (keyof LangTexts)[] = [
  'welcome',
  'quick_questions',
  'fallback',
  'widget_title',
  'widget_subtitle',
  'widget_bubble_text',
  'widget_quick_label',
]

/** What the form shows before the record is read, or when reading fails. */
export function defaultSettingsForm(): SettingsForm {
  return {
    ai_enabled: true,
    widget_width: 368,
    widget_height: 520,
    widget_primary_color: '#2563eb',
    widget_quick_limit: 2,
    zh: {
      welcome: '',
      quick_questions: '',
      fallback: '',
      widget_title: '砚川云智能客服',
      widget_subtitle: 'AI 智能客服 · 7×24 在线',
      widget_bubble_text: '在线咨询',
      widget_quick_label: '猜您想问',
    },
    en: {
      welcome: "Hello! I'm your AI assistant. How can I help you?",
      quick_questions: 'Where is your address?\nBusiness hours?\nHow much does it cost?',
      fallback:
        'Sorry, I cannot answer this accurately at the moment. Please contact a human agent.',
      widget_title: 'Yanchu Cloud Support',
      widget_subtitle: 'AI Customer Service · 24/7 Online',
      widget_bubble_text: 'Chat with us',
      widget_quick_label: 'You may ask',
    },
  }
}

function textOf(record: SettingsRecord, key: string): string {
  const value = (record as Record<string, unknown>)[key]
  return typeof value === 'string' ? value : ''
}

/**
 * The form from a read record: texts as they are (missing ones empty), `ai_enabled` as it is,
 * and the four window values back to their defaults when missing, zero or empty.
 */
export function formFromRecord(record: SettingsRecord): SettingsForm {
  const d = defaultSettingsForm()
  const texts = (lang: Lang): LangTexts =>
    Object.fromEntries(
      TEXT_KEYS.map((k) => [k, textOf(record, `${k}_${lang}`)]),
    ) as unknown as LangTexts
  return {
    ai_enabled: record.ai_enabled as boolean,
    widget_width: record.widget_width || d.widget_width,
    widget_height: record.widget_height || d.widget_height,
    widget_primary_color: record.widget_primary_color || d.widget_primary_color,
    widget_quick_limit: record.widget_quick_limit || d.widget_quick_limit,
    zh: texts('zh'),
    en: texts('en'),
  }
}

/** The 19 pairs of a save, in the order the service documents. */
export function settingPairs(form: SettingsForm): SettingPair[] {
  const pair = (key: string, value: string | number | boolean): SettingPair => ({
    key,
    value: String(value),
  })
  return [
    pair('welcome_zh', form.zh.welcome),
    pair('welcome_en', form.en.welcome),
    pair('quick_questions_zh', form.zh.quick_questions),
    pair('quick_questions_en', form.en.quick_questions),
    pair('fallback_zh', form.zh.fallback),
    pair('fallback_en', form.en.fallback),
    pair('ai_enabled', form.ai_enabled ? 'true' : 'false'),
    pair('widget_width', form.widget_width),
    pair('widget_height', form.widget_height),
    pair('widget_primary_color', form.widget_primary_color),
    pair('widget_title_zh', form.zh.widget_title),
    pair('widget_title_en', form.en.widget_title),
    pair('widget_subtitle_zh', form.zh.widget_subtitle),
    pair('widget_subtitle_en', form.en.widget_subtitle),
    pair('widget_bubble_text_zh', form.zh.widget_bubble_text),
    pair('widget_bubble_text_en', form.en.widget_bubble_text),
    pair('widget_quick_limit', form.widget_quick_limit),
    pair('widget_quick_label_zh', form.zh.widget_quick_label),
    pair('widget_quick_label_en', form.en.widget_quick_label),
  ]
}

/** Any action other than block is shown as 告警. */
export function actionLabel(action: string): string {
  return action === 'block' ? '拦截' : '告警'
}

/** The settings page: the record's form, the save, and the sensitive-word list. */
export function useSettings() {
  const form = ref<SettingsForm>(defaultSettingsForm())
  const loading = ref(true)
  const saving = ref(false)
  const words = ref<SensitiveWord[]>([])
  const newWord = ref('')
  const newAction = ref<SensitiveAction>('block')
  /** Why the last save or word change failed, shown under it; '' when it did not. */
  const saveError = ref('')
  const wordError = ref('')

  async function loadWords(): Promise<void> {
    try {
      words.value = await listSensitiveWords()
    } catch {
      // keeps what is shown
    }
  }

  async function load(): Promise<void> {
    try {
      form.value = formFromRecord(await readSettings())
    } catch {
      // the defaults stay; the list stays empty
      loading.value = false
      return
    }
    loading.value = false
    await loadWords()
  }

  async function save(): Promise<void> {
    if (saving.value) return
    saving.value = true
    saveError.value = ''
    try {
      await saveSettings(settingPairs(form.value))
      alertMessage('已保存')
    } catch (err) {
      saveError.value = messageOf(err)
    } finally {
      saving.value = false
    }
  }

  async function addWord(): Promise<void> {
    if (newWord.value.trim() === '') return
    wordError.value = ''
    try {
      await addSensitiveWord(newWord.value, newAction.value)
    } catch (err) {
      wordError.value = messageOf(err)
      return
    }
    newWord.value = ''
    await loadWords()
  }

  async function removeWord(word: SensitiveWord): Promise<void> {
    wordError.value = ''
    try {
      await deleteSensitiveWord(word.id)
    } catch (err) {
      wordError.value = messageOf(err)
      return
    }
    await loadWords()
  }

  return {
    form,
    loading,
    saving,
    saveError,
    words,
    newWord,
    newAction,
    wordError,
    load,
    save,
    addWord,
    removeWord,
  }
}
