import { messageOf } from './http'

/**
 * Blocking alert, confirm and prompt. Every page reports a failed user action through
 * `showError` so that the text is always the HTTP client's error text.
 */

export function alertMessage(text: string): void {
  window.alert(text)
}

/** Alerts `prefix` followed by the error's text, e.g. showError('上传失败：', err). */
export function showError(prefix: string, err: unknown): void {
  window.alert(prefix + messageOf(err))
}

/** Wraps a name in 「」 the way every confirmation names its object. */
export function quoteName(name: string | number): string {
  return '「' + name + '」'
}

/** Plain blocking confirmation. */
export function confirmAction(text: string): boolean {
  return window.confirm(text)
}

/**
 * Confirmation that names its object: confirmNamed('确认删除机器人', bot.name, '？')
 * asks "确认删除机器人「客服小砚」？".
 */
export function confirmNamed(before: string, name: string | number, after = ''): boolean {
  return window.confirm(before + quoteName(name) + after)
}

/** Asks for one value; null when the user cancels. */
export function promptText(text: string, preset = ''): string | null {
  return window.prompt(text, preset)
}

/** Short-lived message in the shared `toast` style (top centre). */
export function showToast(text: string, durationMs = 2000): void {
  const toast = document.createElement('div')
  toast.className = 'toast'
  toast.setAttribute('role', 'status')
  toast.textContent = text
  document.body.appendChild(toast)
  window.setTimeout(() => toast.remove(), durationMs)
}
