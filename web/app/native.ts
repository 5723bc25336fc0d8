/** What the desktop shell injects into the pages of its main window. */
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>
}

declare global {
  interface Window {
    __SHELL_INTERNALS__?: ShellBridge
  }
}

function shellBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__SHELL_INTERNALS__
}

/** True inside the desktop shell; computed once when the front end loads. */
export const isDesktopShell: boolean =
  typeof window !== 'undefined' && '__SHELL_INTERNALS__' in window

/** A desktop shell running on a phone or tablet; only the workbench changes its layout for it. */
export const isMobileShell: boolean =
  isDesktopShell &&
  typeof navigator !== 'undefined' &&
  /Android|iPhone|iPad|iPod/i.test(navigator.userAgent)

/** Calls a native command of the shell. Only meaningful inside the desktop shell. */
export function invokeNative(
  command: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<unknown> {
  const bridge = shellBridge()
  if (!bridge) return Promise.reject(new Error('desktop shell bridge unavailable'))
  return bridge.invoke(command, args, options)
}
