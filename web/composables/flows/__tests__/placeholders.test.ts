import { describe, expect, it } from 'vitest'
import type { FlowEdge, FlowNode } from '../../../api/flows'
import { insertAt, placeholderChoices, upstreamNodes } from '../placeholders'

const node = (id: string, type: string): FlowNode => ({
  id,
  type,
  name: id.toUpperCase(),
  x: 0,
  y: 0,
  config: {},
})
const edge = (source: string, target: string): FlowEdge => ({
  id: source + target,
  source,
  target,
  label: '',
})

// s → c → api → m, c → k; t stands apart; m → c closes a loop the walk must survive.
const nodes = [
  node('s', 'start'),
  node('c', 'condition'),
  node('api', 'api'),
  node('k', 'knowledge'),
  node('m', 'message'),
  node('t', 'transfer'),
]
const edges = [edge('s', 'c'), edge('c', 'api'), edge('api', 'm'), edge('c', 'k'), edge('m', 'c')]

describe('placeholders in the editor', () => {
  it('finds the nodes a run passes before a node, in list order', () => {
    expect(upstreamNodes(nodes, edges, 'm').map((n) => n.id)).toEqual(['s', 'c', 'api'])
    expect(upstreamNodes(nodes, edges, 't')).toEqual([])
  })

  it('offers the customer message and each upstream output in the form the service reads', () => {
    expect(placeholderChoices(nodes, edges, 'm')).toEqual([
      { label: '客户消息', text: '{customer}' },
      { label: '「C」的命中关键词/规则值', text: '{node_c.output}' },
      { label: '「API」的接口返回原文', text: '{node_api.output}' },
      { label: '「API」返回 JSON 的字段', text: '{node_api.json.字段名}' },
    ])
  })

  it.each([
    ['您好', 2, 2, '您好{x}', 5],
    ['您好', 0, 0, '{x}您好', 3],
    ['订单：旧值', 3, 5, '订单：{x}', 6],
    ['ab', 9, 9, 'ab{x}', 5],
  ])('inserts into %j at %d..%d', (text, start, end, result, cursor) => {
    expect(insertAt(text, start, end, '{x}')).toEqual({ text: result, cursor })
  })
})
