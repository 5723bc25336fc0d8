import { http } from '../app/http'

/** This month's figures of GET /billing/usage; a limit of 0 means unlimited. */
export interface UsageFigures {
  sessions: number
  max_sessions: number
  messages: number
  agents: number
  max_agents: number
  channels: number
  max_channels: number
  kb: number
  kb_limit: number
}

/** The company's usage summary (GET /billing/usage). */
export interface UsageSummary {
  plan: string
  status: string
  expire_at: string
  days_left: number
  unread_notices: number
  usage: UsageFigures
  over: { sessions: boolean; agents: boolean; channels: boolean; kb: boolean }
}

export interface Notice {
  id: number
  kind: string
  title: string
  content: string
  created_at: string
  read: boolean
}

export interface InvoiceRequest {
  id: number
  order_no: string
  title_name: string
  amount: number
  status: string
  created_at: string
  company_name?: string
  tax_no?: string
}

export interface Order {
  order_no: string
  amount: number
  status: string
  plan_name?: string
  plan_code?: string
  months?: number
  paid?: boolean
  expire_at?: string
}

export interface InvoiceForm {
  order_no: string
  title_type: 'company' | 'personal'
  title_name: string
  tax_no: string
  remark: string
}

/** One tenant row of the platform view. */
export interface PlatformRow {
  id: number
  name: string
  plan: string
  status: string
  sessions: number
  messages: number
  max_sessions: number
  over: boolean
}

export interface PlatformUsage {
  total_companies: number
  total_sessions: number
  total_messages: number
  items: PlatformRow[]
}

async function items<T>(path: string): Promise<T[]> {
  return (await http.get<{ items?: T[] } | null>(path))?.items ?? []
}

export function fetchUsageSummary(): Promise<UsageSummary> {
  return http.get<UsageSummary>('/billing/usage')
}

export function listNotices(): Promise<Notice[]> {
  return items<Notice>('/billing/notices')
}

export function markNoticeRead(id: number): Promise<unknown> {
  return http.post(`/billing/notices/${encodeURIComponent(String(id))}/read`)
}

export function listInvoices(): Promise<InvoiceRequest[]> {
  return items<InvoiceRequest>('/billing/invoices')
}

export function requestInvoice(form: InvoiceForm): Promise<unknown> {
  return http.post('/billing/invoices', form)
}

export function listOrders(): Promise<Order[]> {
  return items<Order>('/payments/orders')
}

export function fetchPlatformUsage(): Promise<PlatformUsage> {
  return http.get<PlatformUsage>('/billing/platform')
}

export function listAllInvoices(): Promise<InvoiceRequest[]> {
  return items<InvoiceRequest>('/billing/invoices/all')
}

export function setInvoiceStatus(id: number, status: 'issued' | 'cancelled'): Promise<unknown> {
  return http.put(`/billing/invoices/${encodeURIComponent(String(id))}/status`, { status })
}
