import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export interface IntentCategory {
  id: number
  name: string
  sample_count: number
  description?: string
}

export interface IntentSample {
  id: number
  text: string
  /** manual, template or knowledge */
  source?: string
}

export interface IntentTemplate {
  industry: string
  description: string
  intent_count: number
  sample_count: number
  imported: boolean
  imported_intents: string[]
}

export type TrainingBackend = 'sklearn' | 'bert_crf'

export interface TrainAnswer {
  task_id: number | string
  status: string
}

export interface RecognitionResult {
  label: string
  description: string
  confidence: number
  backend: string
}

/**
 * The categories answer also names the backend that answers recognition now and the model
 * kinds this server can train (null when it does not say).
 */
export interface CategoriesAnswer {
  items: IntentCategory[]
  backend: string | null
  trainable: string[] | null
}

export async function listCategories(): Promise<CategoriesAnswer> {
  const answer = await http.get<
    (ListAnswer<IntentCategory> & { backend?: string; trainable?: string[] }) | null
  >('/intents/categories')
  const extra = answer && !Array.isArray(answer) ? answer : null
  return {
    items: itemsOf(answer),
    backend: extra?.backend ?? null,
    trainable: Array.isArray(extra?.trainable) ? extra.trainable : null,
  }
}

export function createCategory(name: string): Promise<unknown> {
  return http.post('/intents/categories', { name })
}

export async function listSamples(intentId: number): Promise<IntentSample[]> {
  return itemsOf(
    await http.get<ListAnswer<IntentSample> | null>('/intents/samples', {
      params: { intent_id: intentId },
    }),
  )
}

export function createSample(intentId: number, text: string): Promise<unknown> {
  return http.post('/intents/samples', { intent_id: intentId, text })
}

export function deleteSample(id: number): Promise<unknown> {
  return http.delete(`/intents/samples/${encodeURIComponent(String(id))}`)
}

export async function listTemplates(): Promise<IntentTemplate[]> {
  return itemsOf(await http.get<ListAnswer<IntentTemplate> | null>('/intents/templates'))
}

export function applyTemplate(industry: string): Promise<{ tip?: string }> {
  return http.post<{ tip?: string }>('/intents/templates/apply', { industry })
}

export function startTraining(backend: TrainingBackend, epochs: number): Promise<TrainAnswer> {
  return http.post<TrainAnswer>('/intents/train', { backend, epochs })
}

export function evaluateIntents(): Promise<unknown> {
  return http.get('/intents/evaluate')
}

export function recognizeIntent(text: string): Promise<RecognitionResult> {
  return http.post<RecognitionResult>('/intents/recognize', { text })
}
