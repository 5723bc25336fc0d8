/** A list answer: a bare array, or an object whose `items` holds it (paged lists add `total`). */
export type ListAnswer<T> = T[] | { items?: T[]; total?: number }

/** The records of a list answer; a missing `items` counts as empty. */
export function itemsOf<T>(answer: ListAnswer<T> | null | undefined): T[] {
  if (Array.isArray(answer)) return answer
  return answer?.items ?? []
}

/** The total of a paged answer, else the number of records. */
export function totalOf<T>(answer: ListAnswer<T> | null | undefined): number {
  if (answer && !Array.isArray(answer) && typeof answer.total === 'number') return answer.total
  return itemsOf(answer).length
}
