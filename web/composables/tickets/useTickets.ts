import { computed, ref } from 'vue'
import { changeTicketStatus, fetchTicket, listTickets } from '../../api/tickets'
import type { NewTicket, Ticket, TicketFilter } from '../../api/tickets'
import { promptText, showError } from '../../app/dialogs'
import { STATUS_BADGES } from './ticketLabels'

export function blankTicket(): NewTicket {
  return {
    title: '',
    content: '',
    customer_name: '',
    customer_phone: '',
    priority: 'normal',
    session_id: '',
  }
}

/** The figure cards, counted over the list as loaded (that is, already filtered). */
export function ticketFigures(tickets: readonly Ticket[]) {
  return [
    { label: '工单总数', value: tickets.length },
    { label: '待处理', value: tickets.filter((t) => t.status === 'open').length },
    { label: '处理中', value: tickets.filter((t) => t.status === 'processing').length },
    { label: 'SLA 已超时', value: tickets.filter((t) => t.sla_overdue).length },
  ]
}

/** The detail dialog's preset: accept an open ticket, otherwise resolve. */
export function presetTransition(status: string): string {
  return status === 'open' ? 'processing' : 'resolved'
}

export function useTickets() {
  const tickets = ref<Ticket[]>([])
  const filter = ref<TicketFilter>({ q: '', status: '', priority: '' })
  const figures = computed(() => ticketFigures(tickets.value))
  const creating = ref(false)

  const detail = ref<Ticket | null>(null)
  const nextStatus = ref('resolved')
  const note = ref('')
  const moving = ref(false)

  async function load(): Promise<void> {
    try {
      tickets.value = await listTickets(filter.value)
    } catch {
      // A failed load keeps the list as it was.
    }
  }

  /** Row buttons: the note prompt may be cancelled; the transition goes ahead either way. */
  async function quickMove(ticket: Ticket, to: string): Promise<void> {
    const label = STATUS_BADGES[to]?.label ?? to
    const typed = promptText(`流转到「${label}」，备注（可留空）：`, '')
    try {
      await changeTicketStatus(ticket.id, to, typed ?? '')
      await load()
    } catch (err) {
      showError('', err)
    }
  }

  async function openDetail(ticket: Ticket): Promise<void> {
    try {
      const record = await fetchTicket(ticket.id)
      nextStatus.value = presetTransition(ticket.status)
      detail.value = record
    } catch {
      // No dialog opens when the ticket cannot be read.
    }
  }

  function closeDetail(): void {
    detail.value = null
  }

  async function submitTransition(): Promise<void> {
    if (!detail.value || moving.value) return
    moving.value = true
    try {
      await changeTicketStatus(detail.value.id, nextStatus.value, note.value)
      note.value = ''
      detail.value = null
      await load()
    } catch (err) {
      showError('', err)
    } finally {
      moving.value = false
    }
  }

  return {
    tickets,
    filter,
    figures,
    creating,
    detail,
    nextStatus,
    note,
    moving,
    load,
    quickMove,
    openDetail,
    closeDetail,
    submitTransition,
  }
}
