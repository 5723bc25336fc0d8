import { computed, ref } from 'vue'
import { createPlan, listPlans, updatePlan } from '../../api/plans'
import type { Plan } from '../../api/plans'
import { useEditDialog } from '../shared/useEditDialog'
import { blankPlanForm, planBody, planFormOf } from './saasRules'
import type { PlanForm } from './saasRules'

/** The operator's plan page: every plan, and one dialog for new and edited plans. */
export function usePlans() {
  const plans = ref<Plan[]>([])
  const dialog = useEditDialog<PlanForm, Plan>(blankPlanForm, planFormOf)
  const canSave = computed(
    () => dialog.form.value.code.trim() !== '' && dialog.form.value.name.trim() !== '',
  )

  /** A failed load keeps what is shown. */
  async function load(): Promise<void> {
    try {
      plans.value = await listPlans(true)
    } catch {
      // silent by design
    }
  }

  async function save(): Promise<void> {
    if (dialog.saving.value || !canSave.value) return
    const saved = await dialog.save(
      (form, editing) =>
        editing ? updatePlan(editing.code, planBody(form)) : createPlan(planBody(form)),
      '',
    )
    if (saved) await load()
  }

  return { plans, dialog, canSave, load, save }
}
