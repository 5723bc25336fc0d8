import { http } from '../app/http'

/** An agent account as GET /admin/agents lists it. */
export interface AgentRecord {
  id: number
  username: string
  nickname: string
  avatar: string
  online: boolean
  last_login: string
  active: boolean
}

export interface AgentListAnswer {
  agents: AgentRecord[]
  /** The plan's agent quota; 0 means unlimited. */
  max_agents: number
}

export interface NewAgent {
  username: string
  password: string
  nickname: string
}

/** Answer of a password reset: `password` only when the service chose it. */
export interface ResetAnswer {
  ok: boolean
  password?: string
}

export function listAgents(): Promise<AgentListAnswer> {
  return http.get<AgentListAnswer>('/admin/agents')
}

export function createAgent(agent: NewAgent): Promise<unknown> {
  return http.post('/admin/agents', agent)
}

export function setAgentAvatar(id: number, avatar: string): Promise<unknown> {
  return http.post(`/admin/agents/${id}/avatar`, { avatar })
}

export function toggleAgent(id: number): Promise<unknown> {
  return http.post(`/admin/agents/${id}/toggle`)
}

export function resetAgentPassword(id: number, password: string): Promise<ResetAnswer> {
  return http.post<ResetAnswer>(`/admin/agents/${id}/reset-password`, { password })
}
