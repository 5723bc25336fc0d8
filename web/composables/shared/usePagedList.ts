import { computed, ref } from 'vue'
import type { Ref } from 'vue'

export interface PagedAnswer<T> {
  items?: T[]
  total?: number
}

/**
 * One paged list with its filters: `load` fetches the current page for the current filters
 * (the page is kept when the filters change), `next`/`previous` move by one page. A failed
 * load keeps what is shown. "下一页" is offered while the page came back full.
 */
export function usePagedList<Row, Filter extends object>(
  fetchPage: (filter: Filter, page: number) => Promise<PagedAnswer<Row>>,
  pageSize: number,
  blankFilter: Filter,
) {
  const items = ref<Row[]>([]) as Ref<Row[]>
  const total = ref(0)
  const page = ref(1)
  const filter = ref({ ...blankFilter }) as Ref<Filter>
  const hasPrevious = computed(() => page.value > 1)
  const hasNext = computed(() => items.value.length >= pageSize)

  async function load(): Promise<void> {
    try {
      const answer = await fetchPage({ ...filter.value }, page.value)
      items.value = answer.items ?? []
      total.value = answer.total ?? 0
    } catch {
      // A failed load keeps the previous entries.
    }
  }

  async function next(): Promise<void> {
    if (!hasNext.value) return
    page.value += 1
    await load()
  }

  async function previous(): Promise<void> {
    if (!hasPrevious.value) return
    page.value -= 1
    await load()
  }

  return { items, total, page, filter, hasPrevious, hasNext, load, next, previous }
}
