import { ref } from 'vue'
import {
  applySuggestion,
  generateSuggestions,
  ignoreSuggestion,
  listSuggestions,
} from '../../api/analytics'
import type { Suggestion, SuggestionStatus } from '../../api/analytics'
import { alertMessage, confirmAction } from '../../app/dialogs'

/** Filter tabs in order; "全部" sends no status. */
export const SUGGESTION_TABS: readonly { label: string; value: SuggestionStatus | '' }[] = [
  { label: '待处理', value: 'pending' },
  { label: '已应用', value: 'applied' },
  { label: '已忽略', value: 'ignored' },
  { label: '全部', value: '' },
]

/** The suggestions page: no failure is reported; a failed load keeps the list. */
export function useSuggestions() {
  const status = ref<SuggestionStatus | ''>('pending')
  const suggestions = ref<Suggestion[]>([])

  async function load(): Promise<void> {
    try {
      suggestions.value = await listSuggestions(status.value || undefined)
    } catch {
      // silent by design
    }
  }

  async function choose(value: SuggestionStatus | ''): Promise<void> {
    status.value = value
    await load()
  }

  async function apply(s: Suggestion): Promise<void> {
    if (
      s.candidate_answer &&
      !confirmAction('将使用候选标准答案写入知识库：\n\n' + s.candidate_answer + '\n\n确认应用？')
    )
      return
    try {
      const answer = await applySuggestion(s.id)
      alertMessage(answer?.msg || '已应用')
      await load()
    } catch {
      // silent by design
    }
  }

  async function ignore(s: Suggestion): Promise<void> {
    try {
      await ignoreSuggestion(s.id)
      await load()
    } catch {
      // silent by design
    }
  }

  async function analyse(): Promise<void> {
    try {
      const answer = await generateSuggestions()
      alertMessage('本次分析生成 ' + answer.created + ' 条新建议')
      await load()
    } catch {
      // silent by design
    }
  }

  return { status, suggestions, load, choose, apply, ignore, analyse }
}
