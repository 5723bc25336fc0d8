import { http } from '../app/http'
import { itemsOf } from '../app/lists'
import type { ListAnswer } from '../app/lists'

export type TicketStatus = 'open' | 'processing' | 'resolved' | 'closed'
export type TicketPriority = 'low' | 'normal' | 'high' | 'urgent'

/** One history entry of a ticket. */
export interface TicketLog {
  id: number
  action: string
  operator_name: string
  created_at: string
  note: string
}

/** A ticket as the list and the detail answer carry it (`logs` in the detail only). */
export interface Ticket {
  id: number
  title: string
  content: string
  customer_name: string
  customer_phone: string
  priority: string
  status: string
  session_id: string
  assignee_name: string
  sla_due_at: string
  sla_overdue: boolean
  created_at: string
  logs?: TicketLog[]
}

export interface NewTicket {
  title: string
  content: string
  customer_name: string
  customer_phone: string
  priority: string
  session_id: string
}

export interface TicketFilter {
  q: string
  status: string
  priority: string
}

/** Each filter is sent only when set. */
export async function listTickets(filter: TicketFilter): Promise<Ticket[]> {
  const params: Record<string, string> = {}
  for (const [name, value] of Object.entries(filter)) if (value !== '') params[name] = value
  return itemsOf(await http.get<ListAnswer<Ticket>>('/tickets', { params }))
}

export function createTicket(ticket: NewTicket): Promise<Ticket> {
  return http.post<Ticket>('/tickets', ticket)
}

export function fetchTicket(id: number): Promise<Ticket> {
  return http.get<Ticket>(`/tickets/${id}`)
}

export function changeTicketStatus(id: number, status: string, note: string): Promise<unknown> {
  return http.put(`/tickets/${id}`, { status, note })
}
