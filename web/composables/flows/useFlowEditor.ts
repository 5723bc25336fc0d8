import { computed, ref, shallowRef } from 'vue'
import type { Ref } from 'vue'
import { createFlow, debugFlow, listFlows, publishFlow, updateFlow } from '../../api/flows'
import type { DebugStep, Flow, FlowEdge, FlowNode, NodeConfig } from '../../api/flows'
import { alertMessage } from '../../app/dialogs'
import { loadNodes, moved, newId, newNode, withoutNode } from './flowGraph'

/** Editor state of the flow editor page and what its buttons do. */
export function useFlowEditor() {
  const flows = shallowRef<Flow[]>([])
  const selectedFlowId = ref<number | null>(null)
  const name = ref('')
  const status = ref<'draft' | 'published'>('draft')
  const nodes = ref<FlowNode[]>([]) as Ref<FlowNode[]>
  const edges = ref<FlowEdge[]>([]) as Ref<FlowEdge[]>
  const selectedNodeId = ref<string | null>(null)
  const saving = ref(false)

  const debugOpen = ref(false)
  const debugText = ref('')
  const debugRunning = ref(false)
  const debugSteps = ref<DebugStep[]>([])
  const debugReply = ref('')
  const debugMsg = ref('')

  const selectedNode = computed(
    () => nodes.value.find((n) => n.id === selectedNodeId.value) ?? null,
  )

  function markDraft(): void {
    status.value = 'draft'
  }

  async function loadList(): Promise<void> {
    try {
      flows.value = await listFlows()
    } catch {
      flows.value = []
    }
  }

  function loadSelected(): void {
    if (selectedFlowId.value === null) {
      name.value = ''
      nodes.value = []
      edges.value = []
      status.value = 'draft'
      selectedNodeId.value = null
      return
    }
    const flow = flows.value.find((f) => f.id === selectedFlowId.value)
    if (!flow) return
    name.value = flow.name
    status.value = flow.status === 'published' ? 'published' : 'draft'
    nodes.value = loadNodes(flow.nodes)
    edges.value = [...(flow.edges ?? [])]
    selectedNodeId.value = null
  }

  async function start(): Promise<void> {
    await loadList()
    if (flows.value.length > 0) {
      selectedFlowId.value = flows.value[0].id
      loadSelected()
    }
  }

  function pick(id: number | null): void {
    selectedFlowId.value = id
    loadSelected()
  }

  function addNode(type: string): void {
    // On a phone the canvas is one node wide: new nodes go below each other.
    const narrow = window.matchMedia?.('(max-width: 768px)').matches ?? false
    nodes.value.push(newNode(type, nodes.value, narrow ? 1 : 3))
    markDraft()
  }

  function addEdge(): void {
    if (nodes.value.length < 2) {
      alertMessage('至少需要两个节点')
      return
    }
    // The selected node is the usual start of the next edge; the row's picker changes it.
    edges.value.push({
      id: newId('e'),
      source: selectedNode.value?.id ?? nodes.value[0].id,
      target: nodes.value[1].id,
      label: '',
    })
    markDraft()
  }

  function deleteEdge(id: string): void {
    edges.value = edges.value.filter((e) => e.id !== id)
  }

  function setEdge(
    id: string,
    patch: Partial<Pick<FlowEdge, 'source' | 'target' | 'label'>>,
  ): void {
    const edge = edges.value.find((e) => e.id === id)
    if (!edge) return
    Object.assign(edge, patch)
    markDraft()
  }

  function deleteSelectedNode(): void {
    const node = selectedNode.value
    if (!node) return
    if (node.type === 'start') {
      alertMessage('「开始」节点不可删除')
      return
    }
    const rest = withoutNode(nodes.value, edges.value, node.id)
    nodes.value = rest.nodes
    edges.value = rest.edges
    selectedNodeId.value = null
    markDraft()
  }

  function selectNode(id: string | null): void {
    selectedNodeId.value = id
  }

  function moveNode(id: string, dx: number, dy: number): void {
    const node = nodes.value.find((n) => n.id === id)
    if (!node) return
    const at = moved(node.x, node.y, dx, dy)
    node.x = at.x
    node.y = at.y
    markDraft()
  }

  function renameNode(value: string): void {
    if (!selectedNode.value) return
    selectedNode.value.name = value
    markDraft()
  }

  /** A property-panel edit; `draft` false for the edits that leave the badge alone. */
  function setConfig(patch: Partial<NodeConfig>, draft = true): void {
    const node = selectedNode.value
    if (!node) return
    node.config = { ...node.config, ...patch }
    if (draft) markDraft()
  }

  async function save(andPublish: boolean): Promise<void> {
    const trimmed = name.value.trim()
    if (!trimmed) {
      alertMessage('请填写流程名称')
      return
    }
    if (!nodes.value.some((n) => n.type === 'start')) {
      alertMessage('流程缺少「开始」节点')
      return
    }
    if (saving.value) return
    saving.value = true
    const body = { name: trimmed, description: '', nodes: nodes.value, edges: edges.value }
    try {
      let id: number
      if (selectedFlowId.value !== null) {
        id = (await updateFlow(selectedFlowId.value, body)).id
      } else {
        id = (await createFlow(body)).id
        selectedFlowId.value = id
      }
      if (andPublish) {
        await publishFlow(id)
        alertMessage('流程已发布，聊天对话立即生效')
      } else {
        alertMessage('草稿已保存')
      }
      await loadList()
      loadSelected()
    } catch (err) {
      // The service's refusal names the node at fault; say it instead of staying silent.
      if (err instanceof Error && err.message) alertMessage(err.message)
    } finally {
      saving.value = false
    }
  }

  async function runDebug(): Promise<void> {
    if (selectedFlowId.value === null) {
      alertMessage('请先保存流程')
      return
    }
    const text = debugText.value.trim()
    if (!text) {
      alertMessage('请输入测试消息')
      return
    }
    debugRunning.value = true
    debugSteps.value = []
    debugReply.value = ''
    debugMsg.value = ''
    try {
      const result = await debugFlow(selectedFlowId.value, text)
      debugSteps.value = result.steps ?? []
      debugReply.value = result.reply ?? ''
      debugMsg.value = result.msg ?? ''
    } catch (err) {
      // A refused run (a draft that would loop without end) says why; nothing else is shown.
      if (err instanceof Error) debugMsg.value = err.message
    } finally {
      debugRunning.value = false
    }
  }

  return {
    flows,
    selectedFlowId,
    name,
    status,
    nodes,
    edges,
    selectedNodeId,
    selectedNode,
    saving,
    debugOpen,
    debugText,
    debugRunning,
    debugSteps,
    debugReply,
    debugMsg,
    start,
    pick,
    addNode,
    addEdge,
    deleteEdge,
    setEdge,
    deleteSelectedNode,
    selectNode,
    moveNode,
    renameNode,
    setConfig,
    save,
    runDebug,
    markDraft,
  }
}

export type FlowEditor = ReturnType<typeof useFlowEditor>
