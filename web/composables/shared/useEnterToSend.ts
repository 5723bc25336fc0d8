/**
 * "Enter released sends" without sending half-typed Chinese: the Enter that commits an input
 * method's composition is a keydown while composing (key code 229), and its release must
 * not send. Shift+Enter and other modified Enters are left to the field (a new line).
 */
export function useEnterToSend(send: () => void) {
  let composing = false

  function onKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Enter' && event.keyCode !== 229) return
    composing = event.isComposing || event.keyCode === 229
    const plain = !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey
    // Keep a plain Enter from adding a line break to a multi-line field.
    if (!composing && plain && event.key === 'Enter') event.preventDefault()
  }

  function onKeyup(event: KeyboardEvent): void {
    if (event.key !== 'Enter') return
    const wasComposing = composing
    composing = false
    if (wasComposing || event.isComposing) return
    if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return
    send()
  }

  return { onKeydown, onKeyup }
}
