import { deploymentSettings } from './deploymentSettings'
import { isDesktopShell, isMobileShell } from './native'
import { readKey } from './session'
import { DESKTOP_API_KEY } from './storageKeys'

/**
 * Origin of the backend service. Inside the desktop shell it is the address the user saved
 * in the gear dialog, else the local default; in a browser it is '' (same origin).
 */
export function apiBase(): string {
  if (!isDesktopShell) return ''
  const chosen = readKey(localStorage, DESKTOP_API_KEY)
  if (chosen) return chosen
  return isMobileShell ? deploymentSettings.mobileApiBase : deploymentSettings.desktopApiBase
}
