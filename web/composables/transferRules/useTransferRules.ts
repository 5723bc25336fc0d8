import { computed, ref, shallowRef } from 'vue'
import {
  createRule,
  deleteRule,
  listRules,
  listTransferLogs,
  testRules,
  updateRule,
} from '../../api/transferRules'
import type { RuleTestResult, RuleType, TransferLog, TransferRule } from '../../api/transferRules'
import { confirmNamed } from '../../app/dialogs'
import { useEditDialog } from '../shared/useEditDialog'
import { parseKeywords } from './ruleTexts'

export interface RuleForm {
  name: string
  rule_type: RuleType
  threshold: number
  priority: number
  /** The keyword text as typed; parsed when sent. */
  keywordText: string
}

export interface ShownLog extends TransferLog {
  /** Whether its snapshot is shown (false after every load). */
  open: boolean
}

function blankForm(): RuleForm {
  return { name: '', rule_type: 'negative_emotion', threshold: 0.5, priority: 100, keywordText: '' }
}

function formOf(rule: TransferRule): RuleForm {
  return {
    name: rule.name,
    rule_type: rule.rule_type,
    threshold: rule.threshold,
    priority: rule.priority,
    keywordText: (rule.keywords ?? []).join(','),
  }
}

/** Rules, the hand-over log, the rule dialog and the trial of the transfer-rules page. */
export function useTransferRules() {
  const rules = ref<TransferRule[]>([])
  const logs = ref<ShownLog[]>([])
  const loaded = ref(false)
  const dialog = useEditDialog<RuleForm, TransferRule>(blankForm, formOf)
  const testText = ref('')
  const testResult = shallowRef<RuleTestResult | null>(null)

  const enabledCount = computed(() => rules.value.filter((r) => r.enabled).length)
  const keywordPreview = computed(() => parseKeywords(dialog.form.value.keywordText))
  const openLogs = computed(() => logs.value.filter((l) => l.open))

  async function load(): Promise<void> {
    try {
      rules.value = await listRules()
    } catch {
      return // the logs wait for the rules
    } finally {
      loaded.value = true
    }
    try {
      logs.value = (await listTransferLogs()).map((l) => ({ ...l, open: false }))
    } catch {
      // a failed load keeps what is shown
    }
  }

  async function save(): Promise<void> {
    if (dialog.saving.value) return
    const saved = await dialog.save((form, editing) => {
      const fields = {
        name: form.name,
        rule_type: form.rule_type,
        threshold: form.threshold,
        priority: form.priority,
        keywords: parseKeywords(form.keywordText),
      }
      return editing ? updateRule(editing.id, fields) : createRule(fields)
    })
    if (saved) await load()
  }

  async function toggle(rule: TransferRule): Promise<void> {
    try {
      await updateRule(rule.id, { ...rule, enabled: !rule.enabled })
    } catch {
      return
    }
    await load()
  }

  async function remove(rule: TransferRule): Promise<void> {
    if (!confirmNamed('删除规则', rule.name, '？')) return
    try {
      await deleteRule(rule.id)
    } catch {
      return
    }
    await load()
  }

  async function runTest(): Promise<void> {
    if (!testText.value.trim()) return
    try {
      testResult.value = await testRules(testText.value)
    } catch {
      // a failed test leaves the page as it was
    }
  }

  function toggleSnapshot(log: ShownLog): void {
    log.open = !log.open
  }

  return {
    rules,
    logs,
    loaded,
    dialog,
    testText,
    testResult,
    enabledCount,
    keywordPreview,
    openLogs,
    load,
    save,
    toggle,
    remove,
    runTest,
    toggleSnapshot,
  }
}
