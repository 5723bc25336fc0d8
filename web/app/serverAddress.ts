import { DESKTOP_API_KEY } from './storageKeys'

export const SERVER_ADDRESS_REFUSAL = '请输入以 http:// 或 https:// 开头的地址'

/**
 * The address as it is stored: blanks around it and every trailing `/` removed. Null when it
 * does not start with `http://` or `https://` (lower case, as typed).
 */
export function normaliseServerAddress(typed: string): string | null {
  const address = typed.trim().replace(/\/+$/, '')
  if (!address.startsWith('http://') && !address.startsWith('https://')) return null
  return address
}

export function storeServerAddress(address: string): void {
  localStorage.setItem(DESKTOP_API_KEY, address)
}
