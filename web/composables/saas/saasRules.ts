/**
 * Pure rules of the platform pages (plans, tenants, billing, usage, registration, site
 * content): labels, money, the expiry conversions and the request bodies.
 */
import type { Plan, PlanBody } from '../../api/plans'
import type { UsageSummary } from '../../api/billing'
import type { PayParams } from '../../api/register'

export interface Tag {
  label: string
  /** A shared tag class, or empty when `style` colours it. */
  className: string
  style?: { background: string; color: string }
}

const PLAN_TAGS: Record<string, Tag> = {
  free: { label: '免费版', className: '', style: { background: '#e2e8f0', color: '#475569' } },
  // Darker text than the brand blue, so the tag stays readable (WCAG AA).
  pro: { label: '专业版', className: '', style: { background: '#dbeafe', color: '#1d4ed8' } },
  enterprise: {
    label: '企业版',
    className: '',
    style: { background: '#fef3c7', color: '#b45309' },
  },
}

export function planTag(code: string): Tag {
  return PLAN_TAGS[code] ?? { label: code, className: '' }
}

/** "免费版" for free, …; any other code unchanged, a missing one "-". */
export function planLabel(code: string | null | undefined): string {
  if (!code) return '-'
  return PLAN_TAGS[code]?.label ?? code
}

export function tenantStatusTag(status: string): Tag {
  if (status === 'enabled') return { label: '启用', className: 'tag-active' }
  if (status === 'disabled') return { label: '停用', className: 'tag-closed' }
  if (status === 'pending')
    return { label: '待审核', className: '', style: { background: '#fef3c7', color: '#b45309' } }
  return { label: status, className: 'tag-closed' }
}

export function invoiceStatusTag(status: string): Tag {
  if (status === 'pending') return { label: '待开票', className: 'tag-waiting' }
  if (status === 'issued') return { label: '已开票', className: 'tag-active' }
  if (status === 'cancelled') return { label: '已取消', className: 'tag-closed' }
  return { label: status, className: 'tag-closed' }
}

export function noticeKindTag(kind: string): Tag {
  if (kind === 'expire') return { label: '到期提醒', className: 'tag-waiting' }
  if (kind === 'usage') return { label: '用量提醒', className: 'tag-transfer' }
  if (kind === 'system') return { label: '系统', className: 'tag-active' }
  return { label: kind, className: 'tag-closed' }
}

/** Fen as yuan with two decimals: 9990 → "¥99.90". */
export function yuanFixed(fen: number | null | undefined): string {
  return '¥' + ((fen ?? 0) / 100).toFixed(2)
}

/** Fen as whole yuan, rounded: 9990 → "¥100". */
export function yuanWhole(fen: number | null | undefined): string {
  return '¥' + Math.round((fen ?? 0) / 100)
}

/** Yuan typed in a field → whole fen; halves round up, an empty field is 0. */
export function yuanToFen(value: number | string | null | undefined): number {
  if (value === '' || value === null || value === undefined) return 0
  const n = Number(value)
  if (!Number.isFinite(n)) return 0
  // Through a fixed decimal text, so 0.015 is not read as 0.01499….
  return Math.round(Number((n * 100).toFixed(6)))
}

/** Split at ASCII commas only, pieces trimmed, empty pieces dropped. */
export function splitFeatures(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
}

export interface PlanForm {
  code: string
  name: string
  price_monthly: number | string
  price_yearly: number | string
  max_agents: number
  max_channels: number
  max_sessions: number
  kb_limit: number
  featuresText: string
  active: boolean
}

export function blankPlanForm(): PlanForm {
  return {
    code: '',
    name: '',
    price_monthly: 0,
    price_yearly: 0,
    max_agents: 3,
    max_channels: 1,
    max_sessions: 0,
    kb_limit: 100,
    featuresText: '',
    active: true,
  }
}

export function planFormOf(plan: Plan): PlanForm {
  return {
    code: plan.code,
    name: plan.name,
    price_monthly: plan.price_monthly / 100,
    price_yearly: plan.price_yearly / 100,
    max_agents: plan.max_agents,
    max_channels: plan.max_channels,
    max_sessions: plan.max_sessions,
    kb_limit: plan.kb_limit,
    featuresText: (plan.features ?? []).join(','),
    active: plan.active,
  }
}

export function planBody(form: PlanForm): PlanBody {
  return {
    ...form,
    price_monthly: yuanToFen(form.price_monthly),
    price_yearly: yuanToFen(form.price_yearly),
    features: splitFeatures(form.featuresText),
  }
}

/** "¥99.9" in the shortest form, or `zeroText` for 0. */
export function planPrice(fen: number, zeroText: string): string {
  return fen === 0 ? zeroText : '¥' + fen / 100
}

function pad(n: number): string {
  return String(n).padStart(2, '0')
}

/**
 * The service answers a company's expiry as UTC ("2026-05-01T00:30:00Z"); the page shows and
 * edits it in the browser's time zone: "2026-05-01T08:30" at UTC+8. Text without a zone is
 * already local and keeps its first 16 characters.
 */
export function expiryToLocalField(value: string | null | undefined): string {
  if (!value) return ''
  if (!/(Z|[+-]\d\d:?\d\d)$/.test(value)) return value.slice(0, 16)
  const d = new Date(value)
  if (Number.isNaN(d.getTime())) return value.slice(0, 16)
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
    `T${pad(d.getHours())}:${pad(d.getMinutes())}`
  )
}

/** The local date-time field → ISO-8601 UTC with milliseconds and "Z", or null when empty. */
export function localFieldToUtc(field: string): string | null {
  if (!field) return null
  const d = new Date(field)
  return Number.isNaN(d.getTime()) ? null : d.toISOString()
}

/** The expiry column: the local date, or "永久" without one. */
export function expiryDate(value: string | null | undefined): string {
  const local = expiryToLocalField(value)
  return local ? local.slice(0, 10) : '永久'
}

export interface QuotaMeter {
  key: string
  label: string
  used: number
  limit: number
  exceeded: boolean
  /** 0 when unlimited, else min(100, round(used / limit × 100)). */
  percent: number
  /** "12 / 100", or "不限" without a limit. */
  text: string
}

export function quotaMeters(summary: UsageSummary | null): QuotaMeter[] {
  const u = summary?.usage
  const over = summary?.over
  const rows: [string, string, number, number, boolean][] = [
    ['sessions', '月会话量', u?.sessions ?? 0, u?.max_sessions ?? 0, !!over?.sessions],
    ['messages', '月消息数', u?.messages ?? 0, 0, false],
    ['agents', '坐席数', u?.agents ?? 0, u?.max_agents ?? 0, !!over?.agents],
    ['channels', '渠道数', u?.channels ?? 0, u?.max_channels ?? 0, !!over?.channels],
    ['kb', '知识库条目', u?.kb ?? 0, u?.kb_limit ?? 0, !!over?.kb],
  ]
  return rows.map(([key, label, used, limit, exceeded]) => ({
    key,
    label,
    used,
    limit,
    exceeded: limit !== 0 && exceeded,
    percent: limit === 0 ? 0 : Math.min(100, Math.round((used / limit) * 100)),
    text: limit === 0 ? '不限' : `${used} / ${limit}`,
  }))
}

/** Site preview: base without trailing "/", then "/en/{slug}.html" or "/{slug}.html". */
export function previewAddress(base: string, pageKey: string, lang: string): string {
  const slug = pageKey.replace(/^(zh|en)_/, '')
  const root = base.replace(/\/+$/, '')
  return lang === 'en' ? `${root}/en/${slug}.html` : `${root}/${slug}.html`
}

export interface LanguageGroup<T> {
  lang: string
  title: string
  pages: T[]
}

/** Pages grouped by `lang` in the order each language first occurs. */
export function groupByLanguage<T extends { lang: string }>(
  pages: readonly T[],
): LanguageGroup<T>[] {
  const groups: LanguageGroup<T>[] = []
  for (const page of pages) {
    let group = groups.find((g) => g.lang === page.lang)
    if (!group) {
      group = { lang: page.lang, title: page.lang === 'zh' ? '中文' : 'English', pages: [] }
      groups.push(group)
    }
    group.pages.push(page)
  }
  return groups
}

export const MOBILE_PATTERN = /^1[3-9]\d{9}$/

export interface RegisterFields {
  company_name: string
  admin_username: string
  admin_password: string
  sms_code: string
}

export function registerFormValid(form: RegisterFields, requireSms: boolean): boolean {
  return (
    form.company_name.trim().length >= 2 &&
    form.admin_username.trim().length >= 3 &&
    form.admin_password.length >= 6 &&
    (!requireSms || form.sms_code.trim().length === 6)
  )
}

/** The payment mode shown: pay_params' mode, else mock for the mock channel, else empty. */
export function paymentMode(mode: string | undefined, channel: string): string {
  if (mode) return mode
  return channel === 'mock' ? 'mock' : ''
}

/** The demo cashier's token, carried by the payment link the service handed out; else empty. */
export function mockPaymentToken(params: PayParams): string {
  for (const link of [params.code_url, params.alipay_url, params.gateway_url]) {
    const match = /\/payments\/mock\/([^/?#]+)/.exec(link ?? '')
    if (match) return decodeURIComponent(match[1])
  }
  return ''
}
