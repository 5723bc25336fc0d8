/** How a tenant's plan code is shown: label and badge colours; unknown codes stay as they are. */
export interface PlanBadge {
  label: string
  background: string
  color: string
}

// The free plan's grey is a step darker than the palette's, for 4.5:1 on its background.
const KNOWN_PLANS: Record<string, PlanBadge> = {
  free: { label: '免费', background: '#f3f4f6', color: '#4b5563' },
  pro: { label: '专业', background: '#e0e7ff', color: '#4338ca' },
  enterprise: { label: '企业', background: '#fef3c7', color: '#b45309' },
}

const NEUTRAL = { background: '#f1f5f9', color: '#475569' }

export function planBadge(plan: string | null | undefined): PlanBadge {
  const code = plan ?? ''
  return Object.hasOwn(KNOWN_PLANS, code) ? KNOWN_PLANS[code] : { label: code, ...NEUTRAL }
}
