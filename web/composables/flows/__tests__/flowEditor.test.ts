import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../../api/flows', () => ({
  listFlows: vi.fn(),
  createFlow: vi.fn(),
  updateFlow: vi.fn(),
  publishFlow: vi.fn(),
  debugFlow: vi.fn(),
}))

import * as api from '../../../api/flows'
import type { FlowNode } from '../../../api/flows'
import { edgeLines, moved, newId, parseKeywords, stepParts } from '../flowGraph'
import { useFlowEditor } from '../useFlowEditor'
import { channelsFor, testResultText } from '../useFlowPanels'

const node = (id: string, type: string, extra: Partial<FlowNode> = {}): FlowNode => ({
  id,
  type,
  name: id,
  x: 10,
  y: 20,
  config: {},
  ...extra,
})

describe('flow graph helpers', () => {
  it.each([
    ['退款，发票, 投诉', ['退款', '发票', '投诉']],
    ['a,,b，', ['a', 'b']],
    ['', []],
  ])('parses keywords %j', (text, list) => {
    expect(parseKeywords(text)).toEqual(list)
  })

  it.each([
    [5, 5, -10, -10, 0, 0],
    [5, 5, 3, -2, 8, 3],
    [5, 5, 5000, 5000, 5005, 5005],
  ])('moves (%d,%d) by (%d,%d) to (%d,%d), never below 0', (x, y, dx, dy, ex, ey) => {
    expect(moved(x, y, dx, dy)).toEqual({ x: ex, y: ey })
  })

  it('makes ids of a letter, the milliseconds and 0..99', () => {
    expect(newId('n', 1734160000000, 0.07)).toBe('n17341600000007')
    expect(newId('e', 1734160000000, 0.999)).toBe('e173416000000099')
  })

  it('draws edges between anchors and a dangling edge at zero', () => {
    const nodes = [node('a', 'start'), node('b', 'message', { x: 100, y: 200 })]
    const lines = edgeLines(nodes, [
      { id: 'e1', source: 'a', target: 'b', label: '' },
      { id: 'e2', source: 'a', target: 'gone', label: '' },
    ])
    expect(lines[0]).toEqual({ id: 'e1', x1: 80, y1: 44, x2: 170, y2: 224 })
    expect(lines[1]).toEqual({ id: 'e2', x1: 0, y1: 0, x2: 0, y2: 0 })
  })

  it.each([
    [{ type: 'api', status: 0, error: 'time-out' }, ['HTTP 0（time-out）']],
    [{ type: 'approval', action: 'pending' }, ['审批：等待人工审批']],
    [
      { type: 'condition', label: '退款', hit: '退款', note: 'x' },
      ['条件：退款', '命中：退款', '备注：x'],
    ],
  ])('describes the debug step %j', (step, parts) => {
    expect(stepParts(step)).toEqual(parts)
  })
})

describe('flow editor', () => {
  beforeEach(() => {
    vi.resetAllMocks()
    vi.spyOn(window, 'alert').mockImplementation(() => {})
  })

  it('refuses to delete the start node and removes a node with its edges both ways', () => {
    const e = useFlowEditor()
    e.nodes.value = [node('s', 'start'), node('a', 'message'), node('b', 'message')]
    e.edges.value = [
      { id: 'e1', source: 's', target: 'a', label: '' },
      { id: 'e2', source: 'a', target: 'b', label: '' },
      { id: 'e3', source: 's', target: 'b', label: '' },
    ]
    e.selectNode('s')
    e.deleteSelectedNode()
    expect(window.alert).toHaveBeenCalledWith('「开始」节点不可删除')
    e.selectNode('a')
    e.deleteSelectedNode()
    expect(e.edges.value.map((x) => x.id)).toEqual(['e3'])
    expect(e.selectedNodeId.value).toBeNull()
  })

  it('places each new node where no other node is, and reuses a place a node left', () => {
    const e = useFlowEditor()
    for (const type of ['start', 'message', 'message', 'condition', 'knowledge', 'transfer'])
      e.addNode(type)
    const boxes = e.nodes.value.map((n) => [n.x, n.y])
    for (let i = 0; i < boxes.length; i++)
      for (let j = i + 1; j < boxes.length; j++) {
        const apart =
          Math.abs(boxes[i][0] - boxes[j][0]) >= 148 || Math.abs(boxes[i][1] - boxes[j][1]) >= 56
        expect(apart, `nodes ${i} and ${j} overlap`).toBe(true)
      }
    // A node dragged away frees its place for the next one.
    const first = e.nodes.value[0]
    const [x, y] = [first.x, first.y]
    first.x = 900
    first.y = 600
    e.addNode('llm')
    const added = e.nodes.value[e.nodes.value.length - 1]
    expect([added.x, added.y]).toEqual([x, y])
  })

  it('asks for two nodes before an edge', () => {
    const e = useFlowEditor()
    e.addNode('start')
    e.addEdge()
    expect(window.alert).toHaveBeenCalledWith('至少需要两个节点')
    expect(e.edges.value).toHaveLength(0)
  })

  it.each([
    ['', [node('s', 'start')], '请填写流程名称'],
    ['订单', [node('m', 'message')], '流程缺少「开始」节点'],
  ])('refuses to save with name %j', async (name, nodes, alert) => {
    const e = useFlowEditor()
    e.name.value = name
    e.nodes.value = nodes
    await e.save(false)
    expect(window.alert).toHaveBeenCalledWith(alert)
    expect(api.createFlow).not.toHaveBeenCalled()
  })

  it('publishes a new flow under the id its creation returned, then reloads it', async () => {
    vi.mocked(api.createFlow).mockResolvedValue({ id: 7 })
    vi.mocked(api.publishFlow).mockResolvedValue({})
    vi.mocked(api.listFlows).mockResolvedValue([
      { id: 7, name: '订单', status: 'published', nodes: [node('s', 'start')] },
    ])
    const e = useFlowEditor()
    e.name.value = ' 订单 '
    e.nodes.value = [node('s', 'start'), node('t', 'start')]
    await e.save(true)
    expect(api.createFlow).toHaveBeenCalledWith(
      expect.objectContaining({ name: '订单', description: '' }),
    )
    expect(api.publishFlow).toHaveBeenCalledWith(7)
    expect(window.alert).toHaveBeenCalledWith('流程已发布，聊天对话立即生效')
    expect(e.selectedFlowId.value).toBe(7)
    expect(e.status.value).toBe('published')
    expect(e.nodes.value).toHaveLength(1)
  })

  it('a refused debug run shows the reason in its message box', async () => {
    vi.mocked(api.debugFlow).mockRejectedValue(
      new Error('无法调试：流程有一个不经等待就会反复执行的环'),
    )
    const e = useFlowEditor()
    e.selectedFlowId.value = 3
    e.debugText.value = '退款'
    await e.runDebug()
    expect(e.debugMsg.value).toBe('无法调试：流程有一个不经等待就会反复执行的环')
    expect(e.debugSteps.value).toEqual([])
    expect(e.debugRunning.value).toBe(false)
  })

  it('loads nodes without config as empty records', async () => {
    vi.mocked(api.listFlows).mockResolvedValue([
      {
        id: 1,
        name: 'f',
        status: 'x',
        nodes: [{ id: 's', type: 'start', name: 's', x: 0, y: 0 } as unknown as FlowNode],
      },
    ])
    const e = useFlowEditor()
    await e.start()
    expect(e.nodes.value[0].config).toEqual({})
    expect(e.status.value).toBe('draft')
  })
})

describe('schedule panel helpers', () => {
  it('offers official accounts of both spellings for wechat', () => {
    const channels = [
      { id: 1, name: 'a', channel_type: 'wechat_mp' },
      { id: 2, name: 'b', channel_type: 'wechat' },
      { id: 3, name: 'c', channel_type: 'wecom' },
    ]
    expect(channelsFor(channels, 'wechat').map((c) => c.id)).toEqual([1, 2])
    expect(channelsFor(channels, 'wecom').map((c) => c.id)).toEqual([3])
  })

  it.each([
    [
      { ok: false, status: '', msg: '流程尚未发布' },
      '执行完成：失败\n状态：-  · 推送：跳过（web/无回复）\n流程尚未发布',
    ],
    [
      { ok: true, status: 'completed', push: 'sent', reply: '早报' },
      '执行完成：成功\n状态：completed  · 推送：推送成功\n回复：早报',
    ],
  ])('words the test result %j', (result, text) => {
    expect(testResultText(result)).toBe(text)
  })
})
