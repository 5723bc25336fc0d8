import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'
import type { ImportAnswer } from './knowledge'

/** A built-in industry template (GET /templates). */
export interface BuiltinTemplate {
  key: string
  name: string
  description?: string
  count: number
  categories?: string[]
}

/** An item of the market (GET /templates/market); only `type` `shared` items are used. */
export interface MarketTemplate {
  type: string
  id: number
  name: string
  description?: string
  count: number
  categories?: string[]
  industry?: string
  company?: string
  mine?: boolean
}

/** One of the company's own templates (GET /templates/mine). */
export interface OwnTemplate {
  id: number
  name: string
  industry?: string
  description?: string
  count: number
  published: boolean
  created_at?: string
}

export interface TemplateForm {
  name: string
  industry: string
  description: string
}

export async function listBuiltinTemplates(): Promise<BuiltinTemplate[]> {
  return itemsOf(await http.get<ListAnswer<BuiltinTemplate> | null>('/templates'))
}

/** The market's shared items only. */
export async function listSharedTemplates(): Promise<MarketTemplate[]> {
  const items = itemsOf(await http.get<ListAnswer<MarketTemplate> | null>('/templates/market'))
  return items.filter((item) => item.type === 'shared')
}

export async function listOwnTemplates(): Promise<OwnTemplate[]> {
  return itemsOf(await http.get<ListAnswer<OwnTemplate> | null>('/templates/mine'))
}

export function applyBuiltinTemplate(key: string): Promise<ImportAnswer> {
  return http.post<ImportAnswer>(`/templates/${encodeURIComponent(key)}/apply`)
}

export function applySharedTemplate(id: MarketTemplate['id']): Promise<ImportAnswer> {
  return http.post<ImportAnswer>(`/templates/shared/${encodeURIComponent(String(id))}/apply`)
}

export function saveOwnTemplate(form: TemplateForm): Promise<unknown> {
  return http.post('/templates/mine', form)
}

export async function toggleOwnTemplate(id: OwnTemplate['id']): Promise<boolean> {
  const answer = await http.post<{ published: boolean }>(
    `/templates/mine/${encodeURIComponent(String(id))}/toggle`,
  )
  return answer.published
}

export function deleteOwnTemplate(id: OwnTemplate['id']): Promise<unknown> {
  return http.delete(`/templates/mine/${encodeURIComponent(String(id))}`)
}
