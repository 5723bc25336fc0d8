import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../api/tickets', () => ({
  listTickets: vi.fn(),
  createTicket: vi.fn(),
  fetchTicket: vi.fn(),
  changeTicketStatus: vi.fn(),
}))

import { changeTicketStatus, createTicket, fetchTicket, listTickets } from '../../api/tickets'
import type { Ticket } from '../../api/tickets'
import { HttpError } from '../../app/http'
import { quickTransitions } from '../../composables/tickets/ticketLabels'
import { ticketFigures } from '../../composables/tickets/useTickets'
import Tickets from '../Tickets.vue'

function ticket(id: number, patch: Partial<Ticket> = {}): Ticket {
  return {
    id,
    title: `工单${id}`,
    content: '',
    customer_name: '张三',
    customer_phone: '13800138000',
    priority: 'normal',
    status: 'open',
    session_id: '',
    assignee_name: '坐席小砚',
    sla_due_at: '2026-03-02T09:05:00',
    sla_overdue: false,
    created_at: '2026-03-01T09:05:00',
    ...patch,
  }
}

async function showTickets(list: Ticket[]) {
  vi.mocked(listTickets).mockResolvedValue(list)
  const wrapper = mount(Tickets)
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  vi.mocked(listTickets).mockReset().mockResolvedValue([])
  vi.mocked(createTicket).mockReset().mockResolvedValue(ticket(9))
  vi.mocked(fetchTicket).mockReset()
  vi.mocked(changeTicketStatus).mockReset().mockResolvedValue({})
})

describe('ticket rules of the page', () => {
  it.each([
    ['open', ['受理', '关闭']],
    ['processing', ['解决', '关闭']],
    ['resolved', ['关闭']],
    ['closed', ['重开']],
    ['odd', []],
  ])('%s offers %j', (status, buttons) => {
    expect(quickTransitions(status).map((m) => m.text)).toEqual(buttons)
  })

  it('counts the figure cards over the filtered list', () => {
    const figures = ticketFigures([
      ticket(1, { status: 'processing', sla_overdue: true }),
      ticket(2, { status: 'processing' }),
    ])
    expect(figures.map((f) => f.value)).toEqual([2, 0, 2, 1])
  })
})

describe('Tickets page', () => {
  it('shows a row with its customer, badges, SLA and the empty row', async () => {
    const wrapper = await showTickets([
      ticket(1, { customer_name: '', customer_phone: '', session_id: 'abcdefghijklmno' }),
      ticket(2, { sla_overdue: true, priority: 'urgent', status: 'processing' }),
    ])
    const [first, second] = wrapper.findAll('tbody tr')
    expect(first.get('.avatar').text()).toBe('客')
    expect(first.text()).toContain('-')
    expect(first.text()).toContain('会话 abcdefghij')
    expect(first.text()).not.toContain('abcdefghijk')
    expect(first.text()).toContain('03-02 09:05')
    expect(second.text()).toContain('已超时')
    expect(second.text()).toContain('紧急')
    expect(second.text()).toContain('处理中')

    const empty = await showTickets([])
    expect(empty.get('tbody').text()).toBe('暂无工单，点击「新建工单」创建')
  })

  it('sends the search as typed, only on Enter', async () => {
    const wrapper = await showTickets([])
    const search = wrapper.get('input[type=search]')
    await search.setValue(' 退款 ')
    expect(listTickets).toHaveBeenCalledTimes(1)
    await search.trigger('keydown', { key: 'Enter' })
    expect(listTickets).toHaveBeenLastCalledWith({ q: ' 退款 ', status: '', priority: '' })
  })

  it.each([
    ['a cancelled prompt', null],
    ['an empty answer', ''],
  ])('goes ahead with an empty note after %s', async (_, answer) => {
    vi.spyOn(window, 'prompt').mockReturnValue(answer)
    const wrapper = await showTickets([ticket(1)])
    await wrapper
      .findAll('tbody button')
      .find((b) => b.text() === '受理')!
      .trigger('click')
    await flushPromises()
    expect(window.prompt).toHaveBeenCalledWith('流转到「处理中」，备注（可留空）：', '')
    expect(changeTicketStatus).toHaveBeenCalledWith(1, 'processing', '')
    expect(listTickets).toHaveBeenCalledTimes(2)
  })

  it('presets 已解决 for a closed ticket and keeps the dialog when the service refuses', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const closed = ticket(3, {
      status: 'closed',
      session_id: 'abcdefghijklmno',
      sla_overdue: true,
      logs: [
        {
          id: 1,
          action: 'create',
          operator_name: '管理员',
          created_at: '2026-03-01T09:05:00',
          note: '',
        },
        {
          id: 2,
          action: 'close',
          operator_name: '管理员',
          created_at: '2026-03-01T10:00:00',
          note: '已处理',
        },
      ],
    })
    vi.mocked(fetchTicket).mockResolvedValue(closed)
    vi.mocked(changeTicketStatus).mockRejectedValue(
      new HttpError('工单状态不能从「已关闭」变为「已解决」', 409),
    )
    const wrapper = await showTickets([closed])
    await wrapper.get('button.title').trigger('click')
    await flushPromises()
    const dialog = wrapper.get('[role=dialog]')
    expect((dialog.get('select').element as HTMLSelectElement).value).toBe('resolved')
    expect(dialog.text()).toContain('abcdefghijklmno')
    expect(dialog.text()).toContain('（已超时）')
    expect(dialog.text()).toContain('关闭管理员03-01 10:00— 已处理')
    await dialog.get('input[placeholder="流转备注（留痕）"]').setValue('再看看')
    await dialog
      .findAll('button')
      .find((b) => b.text() === '提交流转')!
      .trigger('click')
    await flushPromises()
    expect(changeTicketStatus).toHaveBeenCalledWith(3, 'resolved', '再看看')
    expect(alert).toHaveBeenCalledWith('工单状态不能从「已关闭」变为「已解决」')
    expect(wrapper.find('[role=dialog]').exists()).toBe(true)
  })

  it('opens no dialog when the ticket cannot be read', async () => {
    vi.mocked(fetchTicket).mockRejectedValue(new HttpError('工单不存在或已被删除', 404))
    const wrapper = await showTickets([ticket(1)])
    await wrapper.get('button.title').trigger('click')
    await flushPromises()
    expect(wrapper.find('[role=dialog]').exists()).toBe(false)
  })

  it('creates with the form and an empty form next time', async () => {
    const wrapper = await showTickets([])
    await wrapper.get('.page-head .btn-primary').trigger('click')
    const dialog = wrapper.get('[role=dialog]')
    const create = dialog.findAll('button').find((b) => b.text() === '创建')!
    expect(create.attributes('disabled')).toBeDefined()
    await dialog.get('input[placeholder="工单标题（必填）"]').setValue('退款')
    await dialog.get('select').setValue('urgent')
    await create.trigger('click')
    await flushPromises()
    expect(createTicket).toHaveBeenCalledWith({
      title: '退款',
      content: '',
      customer_name: '',
      customer_phone: '',
      priority: 'urgent',
      session_id: '',
    })
    expect(wrapper.find('[role=dialog]').exists()).toBe(false)
    await wrapper.get('.page-head .btn-primary').trigger('click')
    expect((wrapper.get('[role=dialog] select').element as HTMLSelectElement).value).toBe('normal')
  })
})
