import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export interface OpenApp {
  id: number
  name: string
  app_id: string
  active: boolean
  qps_limit: number
  day_limit: number
  day_count: number
  created_at: string
}

export interface AppFields {
  name: string
  qps_limit: number
  day_limit: number
}

/** Issued by create and reset; the only time the secret is readable. */
export interface Credentials {
  app_id: string
  secret: string
}

export async function listApps(): Promise<OpenApp[]> {
  return itemsOf(await http.get<ListAnswer<OpenApp> | null>('/openapi/apps'))
}

export function createApp(fields: AppFields): Promise<Credentials> {
  return http.post<Credentials>('/openapi/apps', fields)
}

export function updateApp(id: number, fields: AppFields): Promise<unknown> {
  return http.put(`/openapi/apps/${id}`, fields)
}

export function resetSecret(id: number): Promise<Credentials> {
  return http.post<Credentials>(`/openapi/apps/${id}/reset-secret`)
}

export function toggleApp(id: number): Promise<unknown> {
  return http.post(`/openapi/apps/${id}/toggle`)
}

export function deleteApp(id: number): Promise<unknown> {
  return http.delete(`/openapi/apps/${id}`)
}

export function exportDocument(): Promise<unknown> {
  return http.get('/openapi/export')
}
