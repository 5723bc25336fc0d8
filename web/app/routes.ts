import type { RouteRecordRaw } from 'vue-router'
import type { Role } from './session'

declare module 'vue-router' {
  interface RouteMeta {
    /** A session token is required. */
    auth?: boolean
    /** Roles allowed; children of a route inherit their parent's meta. */
    role?: readonly Role[]
  }
}

const consolePages: ReadonlyArray<[path: string, page: () => Promise<unknown>]> = [
  ['dashboard', () => import('../pages/Dashboard.vue')],
  ['bi', () => import('../pages/BIReport.vue')],
  ['knowledge', () => import('../pages/Knowledge.vue')],
  ['template-market', () => import('../pages/TemplateMarket.vue')],
  ['agents', () => import('../pages/Agents.vue')],
  ['logs', () => import('../pages/Logs.vue')],
  ['sms', () => import('../pages/Sms.vue')],
  ['settings', () => import('../pages/Settings.vue')],
  ['tenants', () => import('../pages/Tenants.vue')],
  ['intents', () => import('../pages/Intents.vue')],
  ['transfer-rules', () => import('../pages/TransferRules.vue')],
  ['channels', () => import('../pages/Channels.vue')],
  ['bots', () => import('../pages/Bots.vue')],
  ['flows', () => import('../pages/FlowEditor.vue')],
  ['suggestions', () => import('../pages/Suggestions.vue')],
  ['tickets', () => import('../pages/Tickets.vue')],
  ['openplatform', () => import('../pages/OpenPlatform.vue')],
  ['voice-calls', () => import('../pages/VoiceCalls.vue')],
  ['webhooks', () => import('../pages/Webhooks.vue')],
  ['plans', () => import('../pages/Plans.vue')],
  ['billing', () => import('../pages/Billing.vue')],
  ['usage', () => import('../pages/Usage.vue')],
  ['site', () => import('../pages/SiteCMS.vue')],
]

/**
 * The whole route table. `/` depends on where the front end runs: the workbench inside the
 * desktop shell, the visitor chat in a browser. There is deliberately no catch-all route.
 */
export function createRoutes(inDesktopShell: boolean): RouteRecordRaw[] {
  return [
    { path: '/', redirect: inDesktopShell ? '/agent' : '/chat' },
    { path: '/chat', name: 'chat', component: () => import('../pages/ChatPage.vue') },
    { path: '/register', name: 'register', component: () => import('../pages/Register.vue') },
    {
      path: '/agent/login',
      name: 'agentLogin',
      component: () => import('../pages/AgentLogin.vue'),
    },
    {
      path: '/agent',
      name: 'workbench',
      component: () => import('../pages/Workbench.vue'),
      meta: { auth: true, role: ['agent', 'admin'] },
    },
    {
      path: '/admin/login',
      name: 'adminLogin',
      component: () => import('../pages/AdminLogin.vue'),
    },
    {
      path: '/admin',
      component: () => import('../pages/Layout.vue'),
      meta: { auth: true, role: ['admin', 'superadmin'] },
      children: [
        { path: '', redirect: '/admin/dashboard' },
        ...consolePages.map(([path, component]) => ({ path, component })),
      ],
    },
  ]
}
