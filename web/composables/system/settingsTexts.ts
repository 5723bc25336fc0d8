import type { Lang } from './useSettings'

/** The labels of the two cards with texts, in the language chosen on each card. */
export const SETTINGS_TEXTS = {
  zh: {
    aiTitle: 'AI 设置',
    switchLabel: 'AI 自动应答',
    switchTip: '关闭后所有咨询将直接转人工（全人工模式）',
    welcome: '欢迎语',
    welcomePlaceholder: '客户打开对话时显示',
    quick: '快捷问题（每行一个，最多 4 个）',
    fallback: '兜底话术',
    windowTitle: '客服窗口设置',
    windowTip:
      '适用于官网 / 自定义页面通过 JS 引入的悬浮客服窗口（ycy-chat-widget.js），保存后前端自动拉取生效。',
    width: '窗口宽度（px，300-520）',
    height: '窗口高度（px，360-800）',
    colour: '主题色',
    title: '窗口标题',
    titlePlaceholder: '砚川云智能客服',
    bubble: '悬浮气泡文案',
    bubblePlaceholder: '在线咨询',
    subtitle: '副标题（悬停提示）',
    subtitlePlaceholder: 'AI 智能客服 · 7×24 在线',
    quickCount: '快捷问题显示数量（1-4）',
    quickLabel: '快捷问题区标签',
    quickLabelPlaceholder: '猜您想问',
  },
  en: {
    aiTitle: 'AI Settings',
    switchLabel: 'AI Auto-Reply',
    switchTip: 'When off, all inquiries go directly to human agents (full manual mode).',
    welcome: 'Welcome Message',
    welcomePlaceholder: 'Shown when a customer opens the chat',
    quick: 'Quick Questions (one per line, max 4)',
    fallback: 'Fallback Message',
    windowTitle: 'Widget Settings',
    windowTip:
      'For the floating chat widget embedded via JS on your website (ycy-chat-widget.js). Changes take effect on the frontend automatically after saving.',
    width: 'Widget width (px, 300-520)',
    height: 'Widget height (px, 360-800)',
    colour: 'Primary color',
    title: 'Widget title',
    titlePlaceholder: 'Yanchu Cloud Support',
    bubble: 'Floating bubble text',
    bubblePlaceholder: 'Chat with us',
    subtitle: 'Subtitle (hover hint)',
    subtitlePlaceholder: 'AI Customer Service · 24/7 Online',
    quickCount: 'Number of quick questions (1-4)',
    quickLabel: 'Quick questions label',
    quickLabelPlaceholder: 'You may ask',
  },
} as const satisfies Record<Lang, Record<string, string>>

/** The compliance capabilities that are always on. */
export const COMPLIANCE_ITEMS = [
  {
    name: '转人工常驻入口',
    description: '对话窗口始终可见转人工按钮，符合国标"转人工入口清晰"要求',
  },
  { name: '人机切换信息同步', description: '客户已提供的信息自动带至人工坐席，无需重复描述' },
  { name: '对话全量留痕', description: '所有 AI/人工对话永久留存，企业承担 AI 回复主体责任' },
  { name: '满意度评价闭环', description: '会话结束自动触发评价，支持服务改进' },
  { name: '敏感词过滤', description: '入站拦截 + 出站清洗，保障内容安全' },
  { name: '日志留存 ≥180 天', description: '对话日志默认留存 6 个月，符合客户信息分级备份要求' },
] as const
