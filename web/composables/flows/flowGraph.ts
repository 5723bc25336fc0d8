import type { DebugStep, FlowEdge, FlowNode, NodeConfig } from '../../api/flows'

export interface NodeTypeInfo {
  type: string
  label: string
  icon: string
  line: string
}

/** The palette, in order. */
export const NODE_TYPES: NodeTypeInfo[] = [
  { type: 'start', label: '开始', icon: '▶', line: '流程入口' },
  { type: 'message', label: '固定回复', icon: '💬', line: '发送固定内容' },
  { type: 'intent', label: '意图判断', icon: '🎯', line: '按意图路由' },
  { type: 'condition', label: '条件判断', icon: '🔀', line: '关键词/规则判断' },
  { type: 'knowledge', label: '知识问答', icon: '📚', line: '检索知识库' },
  { type: 'llm', label: 'AI 生成', icon: '✨', line: '大模型生成回复' },
  { type: 'api', label: '外部接口', icon: '🔌', line: 'HTTP 调用外部接口' },
  { type: 'approval', label: '人工审批', icon: '🛂', line: '坐席审核' },
  { type: 'transfer', label: '转人工', icon: '🧑', line: '转接人工坐席' },
]

/** Type info for any node; an unknown type shows ❓ and its own value. */
export function typeInfo(type: string): NodeTypeInfo {
  return NODE_TYPES.find((t) => t.type === type) ?? { type, label: type, icon: '❓', line: '' }
}

/** "n"/"e" + milliseconds + a random whole number 0..99. */
export function newId(prefix: 'n' | 'e', now = Date.now(), random = Math.random()): string {
  return prefix + now + Math.floor(random * 100)
}

/** A node's box on the canvas (FlowCanvas draws nodes 148 px wide). */
const NODE_WIDTH = 148
const NODE_HEIGHT = 56
const GAP = 32

/**
 * Where a new node goes: the first place, row by row from the top left, that no node covers,
 * so nodes added one after another never land on each other. `columns` places fit across the
 * canvas (three beside the panels on a wide screen, one on a phone).
 */
export function freeSpot(nodes: FlowNode[], columns = 3): { x: number; y: number } {
  for (let i = 0; ; i++) {
    const x = 40 + (i % columns) * (NODE_WIDTH + GAP)
    const y = 40 + Math.floor(i / columns) * (NODE_HEIGHT + GAP)
    const covered = nodes.some(
      (n) => Math.abs(n.x - x) < NODE_WIDTH + GAP / 2 && Math.abs(n.y - y) < NODE_HEIGHT + GAP / 2,
    )
    if (!covered) return { x, y }
  }
}

export function newNode(
  type: string,
  others: FlowNode[] = [],
  columns = 3,
  random: () => number = Math.random,
): FlowNode {
  return {
    id: newId('n', Date.now(), random()),
    type,
    name: typeInfo(type).label,
    ...freeSpot(others, columns),
    config: {},
  }
}

/** A loaded node keeps every field it carries; a missing config becomes an empty record. */
export function loadNodes(nodes: FlowNode[] | undefined): FlowNode[] {
  return (nodes ?? []).map((n) => ({ ...n, config: n.config ?? {} }))
}

/** Removes a node and every edge touching it. */
export function withoutNode(
  nodes: FlowNode[],
  edges: FlowEdge[],
  id: string,
): { nodes: FlowNode[]; edges: FlowEdge[] } {
  return {
    nodes: nodes.filter((n) => n.id !== id),
    edges: edges.filter((e) => e.source !== id && e.target !== id),
  }
}

/** Keywords typed with "," or "，" between them; pieces trimmed, empty ones dropped. */
export function parseKeywords(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((k) => k.trim())
    .filter((k) => k !== '')
}

/** A node position after a drag movement; never below 0, no upper bound. */
export function moved(x: number, y: number, dx: number, dy: number): { x: number; y: number } {
  return { x: Math.max(0, x + dx), y: Math.max(0, y + dy) }
}

export interface EdgeLine {
  id: string
  x1: number
  y1: number
  x2: number
  y2: number
}

/** Edge lines from anchor (x + 70, y + 24) to anchor; a dangling edge is drawn at 0,0,0,0. */
export function edgeLines(nodes: FlowNode[], edges: FlowEdge[]): EdgeLine[] {
  const byId = new Map(nodes.map((n) => [n.id, n]))
  return edges.map((e) => {
    const s = byId.get(e.source)
    const t = byId.get(e.target)
    if (!s || !t) return { id: e.id, x1: 0, y1: 0, x2: 0, y2: 0 }
    return { id: e.id, x1: s.x + 70, y1: s.y + 24, x2: t.x + 70, y2: t.y + 24 }
  })
}

/** The parts of one debug step's line, after the bold "[type]". */
export function stepParts(step: DebugStep): string[] {
  const parts: string[] = []
  if (step.label) parts.push('条件：' + step.label)
  if (step.hit) parts.push('命中：' + step.hit)
  if (step.status !== undefined) {
    parts.push('HTTP ' + step.status + (step.error ? '（' + step.error + '）' : ''))
  }
  if (step.action) parts.push('审批：' + (step.action === 'pending' ? '等待人工审批' : step.action))
  if (step.note) parts.push('备注：' + step.note)
  return parts
}

/** A number field's value: a number once typed, empty text when cleared. */
export function numberInput(raw: string): number | string {
  if (raw.trim() === '') return ''
  const n = Number(raw)
  return Number.isNaN(n) ? '' : n
}

export type ConfigPatch = Partial<NodeConfig>
