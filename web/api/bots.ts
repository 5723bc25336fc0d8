import { http } from '../app/http'

/** A bot as GET /bots lists it. */
export interface Bot {
  id: number
  name: string
  /** The persona given to the AI ("AI 人设"); may be empty or null. */
  description?: string | null
  /** Channel types the bot serves; empty means every channel. */
  channel_types: string[]
  /** Trigger keywords: a message on a served channel that contains one is routed here. */
  routing_keywords: string[]
  is_default: boolean
  active: boolean
  /** Knowledge entries owned by the bot, counted by the service. */
  qa_count?: number
}

/** What the bot dialog sends (POST /bots, PUT /bots/{id}). */
export interface BotForm {
  name: string
  description: string
  channel_types: string[]
  routing_keywords: string[]
  is_default: boolean
  active: boolean
}

function path(id: Bot['id']): string {
  return `/bots/${encodeURIComponent(String(id))}`
}

/** The answer is the list itself; a missing body counts as empty. */
export async function listBots(): Promise<Bot[]> {
  return (await http.get<Bot[] | null>('/bots')) ?? []
}

export function createBot(form: BotForm): Promise<unknown> {
  return http.post('/bots', form)
}

/** Saves a bot; the row toggle sends the whole row as last received. */
export function updateBot(id: Bot['id'], body: BotForm | Bot): Promise<unknown> {
  return http.put(path(id), body)
}

export function deleteBot(id: Bot['id']): Promise<unknown> {
  return http.delete(path(id))
}
