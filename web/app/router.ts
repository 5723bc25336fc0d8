import { createRouter, createWebHistory } from 'vue-router'
import type { Router } from 'vue-router'
import { decideRoute } from './guard'
import { isDesktopShell } from './native'
import { createRoutes } from './routes'
import { clearSession } from './session'

/** Installs the sign-in guard; all decisions live in `decideRoute`. */
export function installGuard(router: Router): void {
  router.beforeEach((to) => {
    const decision = decideRoute(to, localStorage)
    if (!decision) return true
    if (decision.signOut) clearSession()
    return { path: decision.path, query: decision.query }
  })
}

export function createAppRouter(): Router {
  const router = createRouter({
    history: createWebHistory('/'),
    routes: createRoutes(isDesktopShell),
  })
  installGuard(router)
  return router
}
