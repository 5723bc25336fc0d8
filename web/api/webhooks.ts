import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export interface Webhook {
  id: number
  name: string
  url: string
  /** A stored secret comes back masked; sent back unchanged it is kept. */
  secret?: string
  events: string[]
  active: boolean
}

export interface WebhookFields {
  name: string
  url: string
  secret: string
  events: string[]
}

export interface DeliveryLogEntry {
  id: number
  created_at: string
  webhook_name: string
  event: string
  status_code?: number | null
  response?: string
}

export interface TestResult {
  status_code?: number | null
}

export async function listWebhooks(): Promise<Webhook[]> {
  return itemsOf(await http.get<ListAnswer<Webhook> | null>('/webhooks'))
}

export async function listDeliveries(): Promise<DeliveryLogEntry[]> {
  return itemsOf(await http.get<ListAnswer<DeliveryLogEntry> | null>('/webhooks/logs'))
}

export function createWebhook(fields: WebhookFields): Promise<unknown> {
  return http.post('/webhooks', fields)
}

export function updateWebhook(id: number, fields: WebhookFields): Promise<unknown> {
  return http.put(`/webhooks/${id}`, fields)
}

export function deleteWebhook(id: number): Promise<unknown> {
  return http.delete(`/webhooks/${id}`)
}

export function testWebhook(id: number): Promise<TestResult> {
  return http.post<TestResult>(`/webhooks/${id}/test`)
}
