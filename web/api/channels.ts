import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export type ChannelType = 'web' | 'wechat_mp' | 'miniapp' | 'wecom' | 'douyin'

/** A channel as GET /channels lists it; secrets never come back. */
export interface Channel {
  id: number
  name: string
  channel_type: string
  app_id?: string | null
  token?: string | null
  callback_url?: string | null
  status?: unknown
  bind_type?: string | null
}

/** Sent on create and update, all five fields every time; empty secrets keep the stored ones. */
export interface ChannelForm {
  name: string
  channel_type: string
  app_id: string
  app_secret: string
  aes_key: string
}

export async function listChannels(): Promise<Channel[]> {
  return itemsOf(await http.get<ListAnswer<Channel>>('/channels'))
}

export function createChannel(form: ChannelForm): Promise<unknown> {
  return http.post('/channels', form)
}

export function updateChannel(id: number, form: ChannelForm): Promise<unknown> {
  return http.put(`/channels/${id}`, form)
}

export function toggleChannel(id: number): Promise<unknown> {
  return http.post(`/channels/${id}/toggle`)
}

export function deleteChannel(id: number): Promise<unknown> {
  return http.delete(`/channels/${id}`)
}

export async function bindingAvailable(): Promise<boolean> {
  const answer = await http.get<{ configured?: unknown }>('/channels/wechat/bind-status')
  return Boolean(answer?.configured)
}

/** auth_type 3 binds an official account, 1 a mini program. */
export async function bindUrl(authType: number): Promise<string> {
  const answer = await http.post<{ url?: string }>('/channels/wechat/bind-url', {
    auth_type: authType,
    redirect: '/admin/channels',
  })
  return answer?.url ?? ''
}
