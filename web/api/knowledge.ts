import { http } from '../app/http'
import type { Bot } from './bots'

/** A knowledge entry as GET /admin/knowledge lists it. */
export interface KnowledgeEntry {
  id: number
  /** One or more phrasings of the same question, one per line. */
  question: string
  answer: string
  category?: string
  attachment?: string | null
  /** The owner bot; null for the global knowledge shared by all bots. */
  bot_id?: Bot['id'] | null
  hit_count?: number
  active: boolean
}

/** What the entry dialog sends (POST /admin/knowledge, PUT /admin/knowledge/{id}). */
export interface KnowledgeForm {
  question: string
  answer: string
  category: string
  attachment: string
  bot_id: Bot['id'] | null
}

/** A customer question the AI failed to answer, as GET /admin/knowledge/miss lists it. */
export interface KnowledgeMiss {
  id: number
  question: string
  agent_answer?: string
  llm_answer?: string
  created_at?: string
  /** `pending` while untreated; any other value means treated. */
  status: string
  learned?: boolean
}

/** Answer of the CSV import and of applying a template. */
export interface ImportAnswer {
  imported: number
  skipped?: number
}

function path(id: KnowledgeEntry['id']): string {
  return `/admin/knowledge/${encodeURIComponent(String(id))}`
}

export async function listKnowledge(): Promise<KnowledgeEntry[]> {
  return (await http.get<KnowledgeEntry[] | null>('/admin/knowledge')) ?? []
}

export async function listMisses(): Promise<KnowledgeMiss[]> {
  return (await http.get<KnowledgeMiss[] | null>('/admin/knowledge/miss')) ?? []
}

export function createKnowledge(form: KnowledgeForm): Promise<unknown> {
  return http.post('/admin/knowledge', form)
}

/** Saves an entry; the row toggle sends the whole entry as last received. */
export function updateKnowledge(
  id: KnowledgeEntry['id'],
  body: KnowledgeForm | KnowledgeEntry,
): Promise<unknown> {
  return http.put(path(id), body)
}

export function deleteKnowledge(id: KnowledgeEntry['id']): Promise<unknown> {
  return http.delete(path(id))
}

export function importKnowledgeCsv(file: File): Promise<ImportAnswer> {
  const form = new FormData()
  form.append('file', file)
  return http.post<ImportAnswer>('/admin/knowledge/import', form)
}

export function resolveMiss(id: KnowledgeMiss['id']): Promise<unknown> {
  return http.post(`/admin/knowledge/miss/${encodeURIComponent(String(id))}/resolve`)
}
