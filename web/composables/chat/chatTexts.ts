/** Texts of the visitor chat page in its two languages. */

export type ChatLanguage = 'zh' | 'en'

const TEXTS: Record<ChatLanguage, Record<string, string>> = {
  zh: {
    title: '砚川云智能客服',
    statusAi: 'AI 智能应答中',
    statusActive: '人工客服在线',
    statusWaiting: '正在为您接通人工',
    tag: '✆ 7×24 服务',
    needHelp: '需要人工帮助？我们随时为您服务',
    transfer: '转人工',
    queuing: '排队中...',
    phonePlaceholder: '手机号（选填，用于接收人工通知）',
    getCode: '获取验证码',
    resend: 's后重发',
    codePlaceholder: '验证码',
    bind: '绑定',
    bound: '已绑定',
    change: '更换',
    phoneErr: '请输入正确的手机号',
    agentJoined: '已接入人工客服「{a}」',
    agentEnded: '人工客服已结束本次会话，感谢您的咨询。',
    transferToAgent: '已为您转接人工客服，请稍候...',
    quickLabel: '猜您想问',
    inputPlaceholder: '请输入您的问题',
    listen: '正在聆听，请说话...',
    waitingPlaceholder: '已排队，人工客服将尽快接入...',
    send: '发送',
    voiceInput: '语音输入',
    attach: '发送文件',
    micFail: '无法访问麦克风，请检查浏览器权限',
    asrFail: '语音识别失败：',
    uploadFail: '文件上传失败：',
    fileTooLarge: '文件不能超过 50MB',
    codeErr6: '请输入 6 位验证码',
    rateTitle: '本次服务体验如何？',
    rateSub: '您的评价将帮助我们做得更好',
    ratePlaceholder: '说说您的建议（选填）',
    submitRate: '提交评价',
    sending: '发送中…',
    sendFailed: '发送失败',
    retry: '重试',
  },
  en: {
    title: 'YanChu Cloud AI Service',
    statusAi: 'AI Assistant Online',
    statusActive: 'Human Agent Online',
    statusWaiting: 'Connecting to Agent',
    tag: '✆ 7×24 Support',
    needHelp: 'Need help? We are here for you',
    transfer: 'Agent',
    queuing: 'In Queue...',
    phonePlaceholder: 'Phone (optional, for agent notifications)',
    getCode: 'Get Code',
    resend: 's retry',
    codePlaceholder: 'Code',
    bind: 'Bind',
    bound: 'Bound',
    change: 'Change',
    phoneErr: 'Please enter a valid phone number',
    agentJoined: 'Connected to agent「{a}」',
    agentEnded: 'The agent has ended this session. Thank you for your inquiry.',
    transferToAgent: 'We are transferring you to a human agent, please wait...',
    quickLabel: 'You may ask',
    inputPlaceholder: 'Type your question',
    listen: 'Listening, please speak...',
    waitingPlaceholder: 'In queue, agent will join shortly...',
    send: 'Send',
    voiceInput: 'Voice input',
    attach: 'Attach file',
    micFail: 'Cannot access microphone, please check browser permissions',
    asrFail: 'Speech recognition failed: ',
    uploadFail: 'Upload failed: ',
    fileTooLarge: 'File must be under 50MB',
    codeErr6: 'Please enter the 6-digit code',
    rateTitle: 'How was your experience?',
    rateSub: 'Your feedback helps us improve',
    ratePlaceholder: 'Any suggestions (optional)',
    submitRate: 'Submit',
    sending: 'Sending…',
    sendFailed: 'Not sent',
    retry: 'Retry',
  },
}

/** Any value other than `en` is Chinese. */
export function chatLanguage(value: string | null | undefined): ChatLanguage {
  return value === 'en' ? 'en' : 'zh'
}

/** The text for `key` in `lang`; a missing key shows itself, `{a}` takes `values.a`. */
export function chatText(lang: string, key: string, values: Record<string, string> = {}): string {
  const text = TEXTS[chatLanguage(lang)][key] ?? key
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? values[name] : whole,
  )
}

/** The language a first visit starts in: the stored one, else Chinese for a Chinese browser. */
export function initialLanguage(stored: string | null, browserLanguage: string): ChatLanguage {
  if (stored) return chatLanguage(stored)
  return browserLanguage.toLowerCase().startsWith('zh') ? 'zh' : 'en'
}
