import { http } from '../app/http'

/** A company as GET /saas/companies lists it. `expire_at` is UTC ("…Z") or empty. */
export interface Tenant {
  id: number
  name: string
  plan: string
  max_agents: number
  max_channels: number
  status: string
  expire_at: string
  contact_name: string
  contact_phone: string
  session_count: number
  remark: string
  admin_username?: string
}

/** The tenant dialog's fields, also the body of create and update. */
export interface TenantForm {
  name: string
  plan: string
  max_agents: number
  max_channels: number
  contact_name: string
  contact_phone: string
  /** The local date-time field (YYYY-MM-DDTHH:MM), or empty. */
  expire_at: string
  remark: string
  admin_username: string
  admin_password: string
}

/** The body sent: the form with `expire_at` as UTC ISO text, or null when empty. */
export type TenantBody = Omit<TenantForm, 'expire_at'> & { expire_at: string | null }

/** Answer of create: the company, plus `admin_password` when the service chose it. */
export interface CreatedTenant extends Tenant {
  admin_password?: string
}

export interface ImpersonationAnswer {
  token: string
  role: string
  nickname: string
}

function path(id: number, action = ''): string {
  return `/saas/companies/${encodeURIComponent(String(id))}${action ? '/' + action : ''}`
}

export async function listTenants(): Promise<Tenant[]> {
  return (await http.get<{ items?: Tenant[] } | null>('/saas/companies'))?.items ?? []
}

export function createTenant(body: TenantBody): Promise<CreatedTenant> {
  return http.post<CreatedTenant>('/saas/companies', body)
}

export function updateTenant(id: number, body: TenantBody): Promise<unknown> {
  return http.put(path(id), body)
}

export function toggleTenant(id: number): Promise<unknown> {
  return http.post(path(id, 'toggle'))
}

export function approveTenant(id: number): Promise<{ message?: string } | null> {
  return http.post(path(id, 'approve'))
}

/** Answer: `password` only when the service chose it (an empty text was sent). */
export function resetTenantPassword(
  id: number,
  password: string,
): Promise<{ password?: string } | null> {
  return http.post(path(id, 'reset-password'), { username: 'admin', password })
}

export function impersonateTenant(id: number): Promise<ImpersonationAnswer> {
  return http.post<ImpersonationAnswer>(path(id, 'impersonate'))
}
