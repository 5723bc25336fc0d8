/** How each channel type looks in the channel page: type card, icon, badge and texts. */

export interface ChannelTypeLook {
  value: string
  card: string
  description: string
  icon: string
  badge: string
  line: string
  appIdLabel: string
  appIdPlaceholder: string
  tip: string
}

export const CHANNEL_TYPES: readonly ChannelTypeLook[] = [
  {
    value: 'web',
    card: 'Web 网页',
    description: '官网客服 / SDK 接入',
    icon: 'W',
    badge: 'Web',
    line: '网页 / SDK 接入',
    appIdLabel: 'AppID',
    appIdPlaceholder: '无 AppID（Web 渠道无需配置）',
    tip: 'Web 渠道无需验签，前端接入 /api/channels/{id}/web/message 即可对话',
  },
  {
    value: 'wechat_mp',
    card: '微信公众号',
    description: '扫码关注自动回复',
    icon: '微',
    badge: '公众号',
    line: '微信公众号',
    appIdLabel: 'AppID（公众号）',
    appIdPlaceholder: 'AppID（公众号）',
    tip: '需在微信后台「服务器配置」填写回调地址与 Token',
  },
  {
    value: 'miniapp',
    card: '小程序',
    description: '客户端直接对话',
    icon: '小',
    badge: '小程序',
    line: '小程序客户端',
    appIdLabel: 'AppID（小程序）',
    appIdPlaceholder: 'AppID（小程序）',
    tip: '需 AppID / AppSecret，客户端直接调用消息接口',
  },
  {
    value: 'wecom',
    card: '企业微信',
    description: '应用消息自动回复',
    icon: '企',
    badge: '企业微信',
    line: '企业微信应用',
    appIdLabel: '企业 ID（CorpID）',
    appIdPlaceholder: '企业 ID（CorpID）',
    tip: '需 CorpID / 应用 Secret / EncodingAESKey 三项',
  },
  {
    value: 'douyin',
    card: '抖音私信',
    description: '私信自动进入引擎',
    icon: '抖',
    badge: '抖音私信',
    line: '抖音开放平台',
    appIdLabel: 'AppID（抖音开放平台）',
    appIdPlaceholder: 'AppID（抖音开放平台）',
    tip: '需在开放平台「Webhooks」填写回调地址，AppSecret 填应用的 Client Secret（用于验签）',
  },
]

export function typeLook(value: string): ChannelTypeLook | undefined {
  return CHANNEL_TYPES.find((t) => t.value === value)
}

/** The list badge: the type's badge, or the raw value for an unknown type. */
export function badgeOf(value: string): string {
  return typeLook(value)?.badge ?? value
}

/** The line under the name; empty for an unknown type. */
export function lineOf(value: string): string {
  return typeLook(value)?.line ?? ''
}

/** First eight characters and always eight "•"; no token shows "-". */
export function maskToken(token: string | null | undefined): string {
  if (!token) return '-'
  return token.slice(0, 8) + '••••••••'
}

/** Search on name or app id, trimmed and case-insensitive; a blank search keeps everything. */
export function filterChannels<T extends { name?: string | null; app_id?: string | null }>(
  channels: readonly T[],
  search: string,
): T[] {
  const needle = search.trim().toLowerCase()
  if (!needle) return [...channels]
  return channels.filter(
    (c) =>
      (c.name ?? '').toLowerCase().includes(needle) ||
      (c.app_id ?? '').toLowerCase().includes(needle),
  )
}

/** Any truthy status counts as enabled. */
export function isEnabled(status: unknown): boolean {
  return Boolean(status)
}
