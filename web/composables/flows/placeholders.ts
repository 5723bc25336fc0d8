import type { FlowEdge, FlowNode, NodeConfig } from '../../api/flows'

/** The placeholder the service resolves to what node `id` produced when it ran. */
export function outputPlaceholder(id: string): string {
  return `{node_${id}.output}`
}

/** A field of an api node's JSON answer; the author replaces the field name. */
export function jsonPlaceholder(id: string, field = '字段名'): string {
  return `{node_${id}.json.${field}}`
}

/** What each node kind leaves as its output; start and transfer leave none. */
const OUTPUT_OF: Record<string, string> = {
  message: '回复内容',
  intent: '识别出的意图',
  condition: '命中关键词/规则值',
  knowledge: '知识库答案',
  llm: 'AI 回复',
  api: '接口返回原文',
  approval: '审批结果（同意/拒绝）',
}

export function outputMeaning(type: string): string | null {
  return OUTPUT_OF[type] ?? null
}

/** The settings of each kind that may hold placeholders, in the panel's order. */
export const TEMPLATE_FIELDS: Record<string, (keyof NodeConfig & string)[]> = {
  message: ['text'],
  transfer: ['text'],
  llm: ['prompt'],
  api: ['url', 'headers', 'body', 'success_text', 'fallback'],
  approval: ['text', 'reject_text'],
}

/** The nodes a run can pass before reaching `id` (following edges backwards), in list order. */
export function upstreamNodes(nodes: FlowNode[], edges: FlowEdge[], id: string): FlowNode[] {
  const seen = new Set<string>()
  const todo = [id]
  while (todo.length > 0) {
    const at = todo.pop()!
    for (const e of edges) {
      if (e.target === at && !seen.has(e.source)) {
        seen.add(e.source)
        todo.push(e.source)
      }
    }
  }
  seen.delete(id)
  return nodes.filter((n) => seen.has(n.id))
}

export interface PlaceholderChoice {
  label: string
  text: string
}

/**
 * What the reference picker of node `id` offers: the customer's message, then the output of
 * every node before it that has one (and a JSON field of an api node's answer).
 */
export function placeholderChoices(
  nodes: FlowNode[],
  edges: FlowEdge[],
  id: string,
): PlaceholderChoice[] {
  const choices: PlaceholderChoice[] = [{ label: '客户消息', text: '{customer}' }]
  for (const n of upstreamNodes(nodes, edges, id)) {
    const meaning = outputMeaning(n.type)
    if (!meaning) continue
    choices.push({ label: `「${n.name}」的${meaning}`, text: outputPlaceholder(n.id) })
    if (n.type === 'api') {
      choices.push({ label: `「${n.name}」返回 JSON 的字段`, text: jsonPlaceholder(n.id) })
    }
  }
  return choices
}

/** `text` with `snippet` in place of start..end, and where the cursor goes after it. */
export function insertAt(
  text: string,
  start: number,
  end: number,
  snippet: string,
): { text: string; cursor: number } {
  const from = Math.max(0, Math.min(start, text.length))
  const to = Math.max(from, Math.min(end, text.length))
  return { text: text.slice(0, from) + snippet + text.slice(to), cursor: from + snippet.length }
}
