/** Labels and colours of conversation statuses and sources, as the workbench shows them. */

export type ConversationTab = 'waiting' | 'active' | 'closed'

export const STATUS_LABELS: Record<string, string> = {
  waiting: '排队中',
  active: '进行中',
  closed: '已结束',
}

/** Any other status is shown unchanged with the closed colours. */
export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status
}

export function statusTagClass(status: string): string {
  return status === 'waiting' ? 'tag-waiting' : status === 'active' ? 'tag-active' : 'tag-closed'
}

interface SourceLook {
  label: string
  background: string
  color: string
}

const SOURCES: Record<string, SourceLook> = {
  web: { label: '网页', background: '#f1f5f9', color: '#475569' },
  wechat: { label: '公众号', background: '#dcfce7', color: '#15803d' },
  miniapp: { label: '小程序', background: '#dcfce7', color: '#15803d' },
  douyin: { label: '抖音', background: '#fee2e2', color: '#b91c1c' },
  wecom: { label: '企业微信', background: '#e0e7ff', color: '#4338ca' },
}

/** An empty source is the web page; an unknown one is shown as it came, in neutral colours. */
export function sourceLook(source: string | null | undefined): SourceLook {
  const value = source || 'web'
  return SOURCES[value] ?? { label: value, background: '#f1f5f9', color: '#475569' }
}

export const SUMMARY_CATEGORIES = ['售前咨询', '售后问题', '投诉建议', '其他'] as const

/** The summary sent when closing: category + full-width colon + the text as typed. */
export function closingSummary(category: string, text: string): string {
  return category + '：' + text
}

// prettier-ignore
export const EMOJIS = [
  '😀', '😁', '😂', '🤣', '😊', '😍', '🥰', '😘', '😉', '🙂', '😎', '🤗', '😇', '🥳', '😅',
  '😆', '😌', '😋', '🤔', '😴', '👍', '👎', '👏', '🙏', '💪', '🤝', '✌️', '🤞', '❤️', '💔',
  '💖', '✨', '🎉', '🎊', '🔥', '💯', '👀', '💬', '😢', '😭', '😡', '🤯', '😱', '🤫', '😷',
  '🤒', '🤓', '👋', '🤙', '🙌', '👌', '💡', '⭐', '🌈', '🍀', '🎁', '📌', '🚀', '🛎️', '✅',
  '❌', '⏰', '💎', '📞', '📱', '💻', '🔧', '📊', '📈',
] as const
