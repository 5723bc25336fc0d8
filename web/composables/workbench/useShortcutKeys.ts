import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import { neighbour, shortcutFor } from './shortcuts'
import type { Workbench } from './useWorkbench'

/** What the shortcuts reach on the page besides the workbench's own state. */
export interface ShortcutTargets {
  helpOpen: Ref<boolean>
  /** Brings a conversation of the list into view. */
  scrollToConversation(sessionId: string): void
  focusReply(): void
}

/** Answers the workbench's keyboard shortcuts while the page is shown. */
export function useShortcutKeys(bench: Workbench, targets: ShortcutTargets): void {
  const { helpOpen } = targets

  async function openNeighbour(step: 1 | -1): Promise<void> {
    const next = neighbour(bench.shown.value, bench.current.value?.session_id ?? null, step)
    if (!next) return
    targets.scrollToConversation(next.session_id)
    await bench.openConversation(next)
  }

  function onShortcut(event: KeyboardEvent): void {
    if (event.key === 'Escape' && helpOpen.value) {
      helpOpen.value = false
      return
    }
    const action = shortcutFor(event)
    if (!action) return
    event.preventDefault()
    const status = bench.current.value?.status
    if (action === 'next') void openNeighbour(1)
    else if (action === 'previous') void openNeighbour(-1)
    else if (action === 'accept' && status === 'waiting') void bench.accept()
    else if (action === 'reply') targets.focusReply()
    else if (action === 'close' && status === 'active') bench.closeDialog.open = true
    else if (action === 'help') helpOpen.value = !helpOpen.value
  }

  onMounted(() => window.addEventListener('keydown', onShortcut))
  onBeforeUnmount(() => window.removeEventListener('keydown', onShortcut))
}
