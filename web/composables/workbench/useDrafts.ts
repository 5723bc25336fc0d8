export const DRAFTS_KEY = 'ycy_drafts'
/** Drafts kept at most; the oldest go first. */
export const MAX_DRAFTS = 200

type DraftTable = Record<string, string>

function readTable(): DraftTable {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(DRAFTS_KEY) ?? '{}')
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as DraftTable) : {}
  } catch {
    return {}
  }
}

/**
 * What the agent typed per conversation, kept in local storage so it survives switching
 * conversations and reloading the page. Sent or emptied drafts are dropped.
 */
export function useDrafts() {
  function draftFor(sessionId: string): string {
    const text = readTable()[sessionId]
    return typeof text === 'string' ? text : ''
  }

  function saveDraft(sessionId: string, text: string): void {
    const table = readTable()
    delete table[sessionId]
    if (text) table[sessionId] = text // re-inserted last: the newest
    const ids = Object.keys(table)
    for (const id of ids.slice(0, Math.max(0, ids.length - MAX_DRAFTS))) delete table[id]
    try {
      localStorage.setItem(DRAFTS_KEY, JSON.stringify(table))
    } catch {
      // a full storage loses the draft, not the typing
    }
  }

  function clearDrafts(): void {
    localStorage.removeItem(DRAFTS_KEY)
  }

  return { draftFor, saveDraft, clearDrafts }
}
