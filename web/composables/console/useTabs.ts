import { ref, watch } from 'vue'
import type { Ref } from 'vue'
import { DASHBOARD_PATH } from './useMenu'

export interface PageTab {
  path: string
  title: string
  closable: boolean
}

export interface PageTabs {
  tabs: Ref<PageTab[]>
  select(tab: PageTab): void
  close(tab: PageTab): void
}

/**
 * The console's strip of page tabs. It starts with the fixed dashboard tab, appends a tab for
 * every page navigated to that has none yet, and keeps the opening order for as long as the
 * console frame lives.
 */
export function useTabs(
  path: Readonly<Ref<string>>,
  titleOf: (path: string) => string,
  navigate: (path: string) => void,
): PageTabs {
  const tabs = ref<PageTab[]>([{ path: DASHBOARD_PATH, title: '数据看板', closable: false }])

  function open(next: string): void {
    if (tabs.value.some((tab) => tab.path === next)) return
    tabs.value.push({ path: next, title: titleOf(next), closable: next !== DASHBOARD_PATH })
  }

  function select(tab: PageTab): void {
    if (tab.path !== path.value) navigate(tab.path)
  }

  /** Closing the current page falls back to its left neighbour, or to the dashboard. */
  function close(tab: PageTab): void {
    if (!tab.closable) return
    const index = tabs.value.findIndex((candidate) => candidate.path === tab.path)
    if (index < 0) return
    tabs.value.splice(index, 1)
    if (tab.path === path.value) navigate(tabs.value[index - 1]?.path ?? DASHBOARD_PATH)
  }

  open(path.value)
  watch(path, open)
  return { tabs, select, close }
}
