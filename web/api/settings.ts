import { http } from '../app/http'

/** The system settings record, one field per setting. */
export interface SettingsRecord {
  ai_enabled?: boolean
  welcome_zh?: string
  welcome_en?: string
  quick_questions_zh?: string
  quick_questions_en?: string
  fallback_zh?: string
  fallback_en?: string
  widget_width?: number
  widget_height?: number
  widget_primary_color?: string
  widget_title_zh?: string
  widget_title_en?: string
  widget_subtitle_zh?: string
  widget_subtitle_en?: string
  widget_bubble_text_zh?: string
  widget_bubble_text_en?: string
  widget_quick_limit?: number
  widget_quick_label_zh?: string
  widget_quick_label_en?: string
  log_retention_days?: number
}

export interface SettingPair {
  key: string
  value: string
}

export type SensitiveAction = 'block' | 'flag'

export interface SensitiveWord {
  id: number
  word: string
  action: string
}

export function readSettings(): Promise<SettingsRecord> {
  return http.get<SettingsRecord>('/admin/settings')
}

export function saveSettings(pairs: SettingPair[]): Promise<unknown> {
  return http.put('/admin/settings', pairs)
}

export async function listSensitiveWords(): Promise<SensitiveWord[]> {
  return (await http.get<SensitiveWord[] | null>('/admin/sensitive')) ?? []
}

export function addSensitiveWord(word: string, action: SensitiveAction): Promise<unknown> {
  return http.post('/admin/sensitive', { word, action })
}

export function deleteSensitiveWord(id: number): Promise<unknown> {
  return http.delete(`/admin/sensitive/${id}`)
}
