import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import DataTable from '../DataTable.vue'

const columns = [
  { key: 'name', title: '名称' },
  { key: 'hits', title: '命中' },
  { key: 'actions', title: '操作' },
]

describe('DataTable', () => {
  it('shows one row spanning every column when there are no records', () => {
    const table = mount(DataTable, { props: { columns, rows: [], emptyText: '暂无知识' } })
    const cells = table.findAll('tbody td')
    expect(cells).toHaveLength(1)
    expect(cells[0].text()).toBe('暂无知识')
    expect(cells[0].attributes('colspan')).toBe('3')
  })

  it('shows values and lets a slot draw a column', () => {
    const table = mount(DataTable, {
      props: {
        columns,
        rows: [
          { id: 1, name: '退货政策', hits: 0 },
          { id: 2, name: '发票', hits: null },
        ],
        rowKey: (row: object) => (row as { id: number }).id,
      },
      slots: {
        actions: ({ row }: { row: object }) => h('button', `编辑${(row as { name: string }).name}`),
      },
    })
    const rows = table.findAll('tbody tr').map((tr) => tr.findAll('td').map((td) => td.text()))
    expect(rows).toEqual([
      ['退货政策', '0', '编辑退货政策'],
      ['发票', '', '编辑发票'],
    ])
  })

  it('names every cell after its column, so a phone can show each record as a card', () => {
    const table = mount(DataTable, {
      props: {
        columns: [...columns, { key: 'rate', title: '命中率', align: 'right' as const }],
        rows: [{ name: '退货政策', hits: 3, rate: '50%' }],
      },
    })
    const cells = table.findAll('tbody td')
    expect(cells.map((td) => td.attributes('data-label'))).toEqual([
      '名称',
      '命中',
      '操作',
      '命中率',
    ])
    expect(cells[3].classes()).toContain('align-right')
  })
})
