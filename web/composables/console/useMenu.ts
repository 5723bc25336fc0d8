import { ref, watch } from 'vue'
import type { Ref } from 'vue'

export interface MenuItem {
  path: string
  name: string
}

export interface MenuGroup {
  key: string
  /** Shown in the group column. */
  short: string
  /** Shown above the items and as the group button's tooltip. */
  title: string
  superadminOnly: boolean
  items: readonly MenuItem[]
}

export const DASHBOARD_PATH = '/admin/dashboard'

/** The console menu, in order. */
export const MENU_GROUPS: readonly MenuGroup[] = [
  {
    key: 'overview',
    short: '概览',
    title: '总览',
    superadminOnly: false,
    items: [
      { name: '数据看板', path: DASHBOARD_PATH },
      { name: 'BI 智能报表', path: '/admin/bi' },
    ],
  },
  {
    key: 'ai',
    short: '智能',
    title: '智能客服',
    superadminOnly: false,
    items: [
      { name: '知识库', path: '/admin/knowledge' },
      { name: '模板市场', path: '/admin/template-market' },
      { name: '意图识别', path: '/admin/intents' },
      { name: '机器人路由', path: '/admin/bots' },
      { name: '流程编辑', path: '/admin/flows' },
      { name: '知识优化', path: '/admin/suggestions' },
    ],
  },
  {
    key: 'ops',
    short: '运营',
    title: '客户运营',
    superadminOnly: false,
    items: [
      { name: '对话日志', path: '/admin/logs' },
      { name: '转人工合规', path: '/admin/transfer-rules' },
      { name: '渠道接入', path: '/admin/channels' },
      { name: '通话记录', path: '/admin/voice-calls' },
      { name: '坐席管理', path: '/admin/agents' },
      { name: '工单管理', path: '/admin/tickets' },
    ],
  },
  {
    key: 'sys',
    short: '系统',
    title: '系统配置',
    superadminOnly: false,
    items: [
      { name: '开放平台', path: '/admin/openplatform' },
      { name: 'Webhook 通知', path: '/admin/webhooks' },
      { name: '短信设置', path: '/admin/sms' },
      { name: '系统设置', path: '/admin/settings' },
      { name: '套餐与用量', path: '/admin/billing' },
    ],
  },
  {
    key: 'platform',
    short: '平台',
    title: '平台管理（SaaS）',
    superadminOnly: true,
    items: [
      { name: '租户管理', path: '/admin/tenants' },
      { name: '套餐管理', path: '/admin/plans' },
      { name: '用量与开票', path: '/admin/usage' },
      { name: '官网内容', path: '/admin/site' },
    ],
  },
]

/** Groups a role sees: the platform group only for `superadmin`. */
export function visibleGroups(role: string | null): MenuGroup[] {
  return MENU_GROUPS.filter((group) => !group.superadminOnly || role === 'superadmin')
}

/** The visible group holding an item with exactly this path, if any. */
export function groupOfPath(groups: readonly MenuGroup[], path: string): MenuGroup | undefined {
  return groups.find((group) => group.items.some((item) => item.path === path))
}

/** A page's title: its visible menu item's name, else the last segment of the path. */
export function pageTitleOf(groups: readonly MenuGroup[], path: string): string {
  for (const group of groups) {
    const item = group.items.find((candidate) => candidate.path === path)
    if (item) return item.name
  }
  const segments = path.split('/').filter(Boolean)
  return segments[segments.length - 1] ?? ''
}

/**
 * The active group of the side menu. It starts as the group of the current page (else the
 * first visible one), follows navigation to pages that have a group, and otherwise only
 * changes on a click on a group button.
 */
export function useActiveGroup(
  groups: readonly MenuGroup[],
  path: Readonly<Ref<string>>,
): Ref<string> {
  const active = ref(groupOfPath(groups, path.value)?.key ?? groups[0]?.key ?? '')
  watch(path, (next) => {
    const group = groupOfPath(groups, next)
    if (group) active.value = group.key
  })
  return active
}
