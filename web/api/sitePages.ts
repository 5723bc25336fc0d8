import { http } from '../app/http'

export type SiteFieldType = 'text' | 'textarea' | 'list' | 'faq'

export interface SiteField {
  key: string
  label: string
  type: SiteFieldType | string
  /** The site's built-in text, shown while the field is empty. */
  default?: string
}

export interface SiteCard {
  icon: string
  title: string
  desc: string
}

export interface SiteQuestion {
  q: string
  a: string
}

export type SiteContent = Record<string, string | SiteCard[] | SiteQuestion[] | unknown>

export interface SitePage {
  page_key: string
  title: string
  lang: string
  customized: boolean
  fields: SiteField[]
  content?: SiteContent
}

function path(key: string, action = ''): string {
  return `/admin/site-pages/${encodeURIComponent(key)}${action ? '/' + action : ''}`
}

export async function listSitePages(): Promise<SitePage[]> {
  return (await http.get<{ items?: SitePage[] } | null>('/admin/site-pages'))?.items ?? []
}

export function saveSitePage(
  key: string,
  title: string,
  content: SiteContent,
): Promise<{ customized?: boolean } | null> {
  return http.put(path(key), { title, content })
}

export function resetSitePage(key: string): Promise<unknown> {
  return http.post(path(key, 'reset'))
}
