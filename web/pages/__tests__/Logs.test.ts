import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../api/logs', () => ({
  fetchRetentionDays: vi.fn(),
  listMessageLogs: vi.fn(),
  listAuditLogs: vi.fn(),
  listTransferLogs: vi.fn(),
  exportAuditLogs: vi.fn(),
  exportTransferLogs: vi.fn(),
}))

import {
  exportAuditLogs,
  fetchRetentionDays,
  listAuditLogs,
  listMessageLogs,
  listTransferLogs,
} from '../../api/logs'
import type { MessageLog } from '../../api/logs'
import { HttpError } from '../../app/http'
import Logs from '../Logs.vue'

function message(id: number): MessageLog {
  return {
    id,
    created_at: '2026-03-01T09:05:30',
    session_id: 's' + id,
    sender: 'ai',
    content: '你好\n再见',
    hit_qa_id: null,
  }
}

async function showLogs() {
  const wrapper = mount(Logs)
  await flushPromises()
  return wrapper
}

async function openTab(wrapper: Awaited<ReturnType<typeof showLogs>>, title: string) {
  await wrapper
    .findAll('[role=tab]')
    .find((t) => t.text() === title)!
    .trigger('click')
  await flushPromises()
}

beforeEach(() => {
  vi.mocked(fetchRetentionDays).mockReset().mockResolvedValue({ log_retention_days: 365 })
  vi.mocked(listMessageLogs).mockReset().mockResolvedValue({ items: [], total: 0 })
  vi.mocked(listAuditLogs).mockReset().mockResolvedValue({ items: [], total: 0 })
  vi.mocked(listTransferLogs).mockReset().mockResolvedValue({ items: [], total: 0 })
  vi.mocked(exportAuditLogs).mockReset()
})

describe('Logs page', () => {
  it('reads the retention, then shows a full page of messages with 下一页 enabled', async () => {
    vi.mocked(listMessageLogs).mockResolvedValue({
      items: Array.from({ length: 20 }, (_, i) => message(i + 1)),
      total: 45,
    })
    const wrapper = await showLogs()
    expect(wrapper.text()).toContain('日志默认留存 365 天')
    expect(wrapper.findAll('tbody tr')).toHaveLength(20)
    expect(wrapper.text()).toContain('第 1 页 / 共 45 条')
    expect(wrapper.get('tbody tr').text()).toContain('2026-03-01 09:05:30')
    const next = wrapper.findAll('.pager button')[1]
    expect(next.attributes('disabled')).toBeUndefined()
    vi.mocked(listMessageLogs).mockResolvedValue({ items: [], total: 45 })
    await next.trigger('click')
    await flushPromises()
    expect(listMessageLogs).toHaveBeenLastCalledWith({ session_id: '', sender: '' }, 2)
    expect(wrapper.get('tbody').text()).toBe('暂无日志')
  })

  it('keeps the page number when the filter changes', async () => {
    vi.mocked(listMessageLogs).mockResolvedValue({
      items: Array.from({ length: 20 }, (_, i) => message(i + 1)),
      total: 100,
    })
    const wrapper = await showLogs()
    await wrapper.findAll('.pager button')[1].trigger('click')
    await flushPromises()
    await wrapper.findAll('.pager button')[1].trigger('click')
    await flushPromises()
    await wrapper.get('select').setValue('agent')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(listMessageLogs).toHaveBeenLastCalledWith({ session_id: '', sender: 'agent' }, 3)
  })

  it('shows the path of an audit entry without detail, and labels', async () => {
    vi.mocked(listAuditLogs).mockResolvedValue({
      items: [
        {
          id: 1,
          created_at: '2026-03-01T09:05:30',
          username: '',
          role: 'admin',
          module: 'tickets',
          action: 'update',
          detail: '',
          path: '/api/tickets/4',
          ip: '',
        },
      ],
      total: 1,
    })
    const wrapper = await showLogs()
    await openTab(wrapper, '操作审计')
    const row = wrapper.get('tbody tr')
    expect(row.text()).toContain('/api/tickets/4')
    expect(row.text()).toContain('管理员')
    expect(row.get('.tag-transfer').text()).toBe('修改')
    expect(listAuditLogs).toHaveBeenCalledWith({ username: '', module: '', action: '' }, 1)
  })

  it('shows an unknown trigger type with its label in the closed style and sends empty dates', async () => {
    vi.mocked(listTransferLogs).mockResolvedValue({
      items: [
        {
          id: 1,
          created_at: '2026-03-01T09:05:30',
          session_id: 's1',
          trigger_type: 'flow',
          trigger_type_label: '流程转人工',
          trigger_detail: '节点要求',
          context_summary: '最近 3 条消息',
        },
      ],
      total: 1,
    })
    const wrapper = await showLogs()
    await openTab(wrapper, '转人工审计')
    expect(wrapper.get('tbody .tag').text()).toBe('流程转人工')
    expect(wrapper.get('tbody .tag').classes()).toContain('tag-closed')
    expect(listTransferLogs).toHaveBeenCalledWith(
      { session_id: '', trigger_type: '', start: '', end: '' },
      1,
    )
  })

  it('says why an export failed', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(exportAuditLogs).mockRejectedValue(new HttpError('', 0))
    const wrapper = await showLogs()
    await openTab(wrapper, '操作审计')
    await wrapper
      .findAll('button')
      .find((b) => b.text() === '导出 CSV')!
      .trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('导出失败：请稍后重试')
  })

  it('still lists the messages when the settings cannot be read', async () => {
    vi.mocked(fetchRetentionDays).mockRejectedValue(new HttpError('接口不存在', 404))
    const wrapper = await showLogs()
    expect(wrapper.text()).toContain('日志默认留存 180 天')
    expect(listMessageLogs).toHaveBeenCalledTimes(1)
  })
})
