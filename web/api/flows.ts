import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export type NodeType =
  | 'start'
  | 'message'
  | 'intent'
  | 'condition'
  | 'knowledge'
  | 'llm'
  | 'api'
  | 'approval'
  | 'transfer'

export interface ConditionRule {
  type: 'contains' | 'eq' | 'regex' | string
  value: string
}

/** A node's settings; every field is optional and absent until the user touches it. */
export interface NodeConfig {
  text?: string
  keywords?: string[]
  rules?: ConditionRule[]
  prompt?: string
  url?: string
  method?: string
  headers?: string
  body?: string
  timeout?: number | string
  retries?: number | string
  success_text?: string
  fallback?: string
  reject_text?: string
  [field: string]: unknown
}

export interface FlowNode {
  id: string
  type: string
  name: string
  x: number
  y: number
  config: NodeConfig
  [field: string]: unknown
}

export interface FlowEdge {
  id: string
  source: string
  target: string
  label: string
  [field: string]: unknown
}

export interface Flow {
  id: number
  name: string
  status: string
  nodes?: FlowNode[]
  edges?: FlowEdge[]
  description?: string
}

export interface FlowBody {
  name: string
  description: string
  nodes: FlowNode[]
  edges: FlowEdge[]
}

export interface DebugStep {
  type?: string
  label?: string
  hit?: string
  status?: number
  error?: string
  action?: string
  note?: string
}

export interface DebugResult {
  steps?: DebugStep[]
  reply?: string
  msg?: string
}

export interface FlowRun {
  id: number
  trigger_text: string
  status: string
  created_at: string
  session_id: string
}

export interface ApprovalResult {
  reply?: string
}

export type ScheduleKind = 'web' | 'wechat' | 'miniapp' | 'douyin' | 'wecom'

export interface ScheduleForm {
  name: string
  cron: string
  trigger_text: string
  channel_type: string
  channel_id: number
  user_ref: string
}

export interface FlowSchedule extends ScheduleForm {
  id: number
  enabled: boolean
  last_run_at?: string
}

export interface ScheduleTestResult {
  ok?: boolean
  status?: string
  push?: string
  reply?: string
  msg?: string
}

export async function listFlows(): Promise<Flow[]> {
  return itemsOf(await http.get<ListAnswer<Flow>>('/flows'))
}

export function createFlow(body: FlowBody): Promise<{ id: number }> {
  return http.post('/flows', body)
}

export function updateFlow(id: number, body: FlowBody): Promise<{ id: number }> {
  return http.put('/flows/' + id, body)
}

export function publishFlow(id: number): Promise<unknown> {
  return http.post('/flows/' + id + '/publish')
}

export function debugFlow(id: number, text: string): Promise<DebugResult> {
  return http.post('/flows/' + id + '/debug', { text })
}

export async function listRuns(flowId: number): Promise<FlowRun[]> {
  return itemsOf(await http.get<ListAnswer<FlowRun>>('/flows/' + flowId + '/runs'))
}

export function decideRun(runId: number, approved: boolean): Promise<ApprovalResult> {
  return http.post('/flows/runs/' + runId + '/approve', { approved, note: '' })
}

export async function listSchedules(flowId: number): Promise<FlowSchedule[]> {
  return itemsOf(await http.get<ListAnswer<FlowSchedule>>('/flows/' + flowId + '/schedules'))
}

export function createSchedule(flowId: number, form: ScheduleForm): Promise<unknown> {
  return http.post('/flows/' + flowId + '/schedules', form)
}

export function updateSchedule(
  scheduleId: number,
  body: ScheduleForm | FlowSchedule,
): Promise<unknown> {
  return http.put('/flows/schedules/' + scheduleId, body)
}

export function deleteSchedule(scheduleId: number): Promise<unknown> {
  return http.delete('/flows/schedules/' + scheduleId)
}

export function testSchedule(scheduleId: number): Promise<ScheduleTestResult> {
  return http.post('/flows/schedules/' + scheduleId + '/test')
}
