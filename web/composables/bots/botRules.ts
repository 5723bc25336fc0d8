import type { Bot } from '../../api/bots'

/** How the console shows one channel type. */
export interface ChannelInfo {
  value: string
  label: string
  /** Line beneath the label in the dialog; empty for an unknown type. */
  line: string
  letter: string
}

/** The channel types the dialog offers, in its order. */
export const CHANNELS: readonly ChannelInfo[] = [
  { value: 'web', label: 'Web', line: '网页 / SDK 接入', letter: 'W' },
  { value: 'wechat_mp', label: '公众号', line: '扫码关注自动回复', letter: '微' },
  { value: 'miniapp', label: '小程序', line: '客户端直接对话', letter: '小' },
  { value: 'douyin', label: '抖音', line: '私信自动进入', letter: '抖' },
  { value: 'wecom', label: '企业微信', line: '应用消息自动回复', letter: '企' },
]

/** A type outside the five shows its own value and the letter "?". */
export function channelInfo(value: string): ChannelInfo {
  return CHANNELS.find((c) => c.value === value) ?? { value, label: value, line: '', letter: '?' }
}

/** Bots whose name or description contains the text (plain, case-sensitive); server order. */
export function filterBots(bots: readonly Bot[], search: string): Bot[] {
  if (!search) return [...bots]
  return bots.filter((b) => b.name.includes(search) || (b.description ?? '').includes(search))
}

/** One keyword per line, trimmed, empty lines dropped; order and duplicates stay. */
export function parseKeywords(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
}

/** Removes the channel when picked, else appends it (the list keeps the picking order). */
export function toggleChannel(picked: readonly string[], value: string): string[] {
  return picked.includes(value) ? picked.filter((v) => v !== value) : [...picked, value]
}

/** Avatar colour class av-1 … av-5 by id. */
export function avatarClass(id: number): string {
  return 'av-' + ((((id % 5) + 5) % 5) + 1)
}

export interface BotFigures {
  total: number
  active: number
  inactive: number
  /** Sum of qa_count over every bot (a missing value counts 0), whatever the search. */
  knowledge: number
}

export function botFigures(bots: readonly Bot[]): BotFigures {
  const active = bots.filter((b) => b.active).length
  return {
    total: bots.length,
    active,
    inactive: bots.length - active,
    knowledge: bots.reduce((sum, b) => sum + (b.qa_count ?? 0), 0),
  }
}
