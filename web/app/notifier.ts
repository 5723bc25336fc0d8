import { invokeNative, isDesktopShell } from './native'

/** Shows a desktop notification inside the shell; does nothing in a browser. Never rejects. */
export async function notifyDesktop(title: string, body: string): Promise<void> {
  if (!isDesktopShell) return
  try {
    await invokeNative('notify', { title, body })
  } catch (err) {
    console.warn('[desktop] notify failed:', err)
  }
}
