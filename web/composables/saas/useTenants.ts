import { computed, ref } from 'vue'
import {
  approveTenant,
  createTenant,
  impersonateTenant,
  listTenants,
  resetTenantPassword,
  toggleTenant,
  updateTenant,
} from '../../api/tenants'
import type { Tenant, TenantForm } from '../../api/tenants'
import { alertMessage, confirmNamed, promptText, showError } from '../../app/dialogs'
import { loadPage } from '../../app/pageLoad'
import { storeSession } from '../../app/session'
import { useEditDialog } from '../shared/useEditDialog'
import { expiryToLocalField, localFieldToUtc } from './saasRules'

/**
 * Account names are unique across the service, so a fixed default ("admin") is always taken.
 * A random suffix gives one that works unless the operator prefers another; a taken name is
 * still refused naming it.
 */
export function suggestedAdminName(): string {
  const alphabet = 'abcdefghijkmnpqrstuvwxyz23456789'
  const bytes = crypto.getRandomValues(new Uint8Array(6))
  return 'admin_' + Array.from(bytes, (b) => alphabet[b % alphabet.length]).join('')
}

function blankForm(): TenantForm {
  return {
    name: '',
    plan: 'pro',
    max_agents: 3,
    max_channels: 1,
    contact_name: '',
    contact_phone: '',
    expire_at: '',
    remark: '',
    admin_username: suggestedAdminName(),
    admin_password: '',
  }
}

function formOf(t: Tenant): TenantForm {
  return {
    name: t.name,
    plan: t.plan,
    max_agents: t.max_agents,
    max_channels: t.max_channels,
    contact_name: t.contact_name ?? '',
    contact_phone: t.contact_phone ?? '',
    expire_at: expiryToLocalField(t.expire_at),
    remark: t.remark ?? '',
    // Only asked when a company is created; an edit never sends it.
    admin_username: '',
    admin_password: '',
  }
}

/**
 * The operator's tenant page. No built-in default password: a password left empty is chosen
 * by the service and shown once in an alert.
 */
export function useTenants() {
  const tenants = ref<Tenant[]>([])
  const dialog = useEditDialog<TenantForm, Tenant>(blankForm, formOf)
  const canSave = computed(() => dialog.form.value.name.trim() !== '')

  async function load(): Promise<void> {
    try {
      tenants.value = await listTenants()
    } catch {
      // silent by design: the list stays as it was
    }
  }

  async function save(): Promise<void> {
    if (dialog.saving.value || !canSave.value) return
    let chosenPassword = ''
    const saved = await dialog.save(async (form, editing) => {
      const body = { ...form, expire_at: localFieldToUtc(form.expire_at) }
      if (editing) return updateTenant(editing.id, body)
      const created = await createTenant(body)
      chosenPassword = created?.admin_password ?? ''
    }, '')
    if (!saved) return
    if (chosenPassword)
      alertMessage(`租户已开通，管理员初始密码：${chosenPassword}（仅显示这一次，请妥善转交）`)
    await load()
  }

  async function toggle(t: Tenant): Promise<void> {
    if (
      t.status === 'enabled' &&
      !confirmNamed('确定停用租户', t.name, '？停用后该企业全部账号无法登录。')
    )
      return
    try {
      await toggleTenant(t.id)
    } catch {
      return // silent by design, and no reload
    }
    await load()
  }

  async function approve(t: Tenant): Promise<void> {
    if (!confirmNamed('审核通过租户', t.name, '？将应用其已支付套餐并启用。')) return
    try {
      const answer = await approveTenant(t.id)
      alertMessage(answer?.message || '已启用')
      await load()
    } catch (err) {
      showError('', err)
    }
  }

  async function resetPassword(t: Tenant): Promise<void> {
    const text = promptText(`为租户「${t.name}」的管理员重置密码（留空则由系统生成）：`, '')
    if (text === null) return
    try {
      const answer = await resetTenantPassword(t.id, text)
      alertMessage(answer?.password ? `密码已重置，新密码：${answer.password}` : '密码已重置')
    } catch {
      // silent by design
    }
  }

  async function impersonate(t: Tenant): Promise<void> {
    if (
      !confirmNamed(
        '以超管身份一键进入租户',
        t.name,
        '的管理后台？后续操作将记录为该租户管理员身份。',
      )
    )
      return
    try {
      const answer = await impersonateTenant(t.id)
      storeSession({ token: answer.token, role: answer.role, nickname: answer.nickname })
      loadPage('/admin/dashboard')
    } catch (err) {
      showError('', err)
    }
  }

  return { tenants, dialog, canSave, load, save, toggle, approve, resetPassword, impersonate }
}
