import { http } from '../app/http'

/** A plan as GET /plans lists it. Prices are whole fen; a limit of 0 means unlimited. */
export interface Plan {
  code: string
  name: string
  price_monthly: number
  price_yearly: number
  max_agents: number
  max_channels: number
  max_sessions: number
  kb_limit: number
  features: string[]
  active: boolean
}

/** What POST /plans and PUT /plans/{code} send: the plan plus the features as typed. */
export interface PlanBody extends Plan {
  featuresText: string
}

/** Plans on sale; with `includeInactive` (the operator only) the withdrawn ones too. */
export async function listPlans(includeInactive = false): Promise<Plan[]> {
  const answer = await http.get<{ items?: Plan[] } | null>('/plans', {
    params: includeInactive ? { include_inactive: true } : undefined,
  })
  return answer?.items ?? []
}

export function createPlan(body: PlanBody): Promise<unknown> {
  return http.post('/plans', body)
}

export function updatePlan(code: string, body: PlanBody): Promise<unknown> {
  return http.put(`/plans/${encodeURIComponent(code)}`, body)
}
