import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ModalCard from '../ModalCard.vue'

function mountCard(props: Record<string, unknown> = {}) {
  return mount(ModalCard, {
    props: { title: '新建机器人', ...props },
    slots: { default: '<input aria-label="名称" />' },
  })
}

describe('ModalCard', () => {
  it.each([
    ['the mask', '.modal-mask'],
    ['取消', 'button.btn-ghost'],
    ['the close button', 'button[aria-label="关闭"]'],
  ])('a click on %s closes without saving', async (_name, selector) => {
    const card = mountCard()
    await card.find(selector).trigger('click')
    expect(card.emitted('close')).toHaveLength(1)
    expect(card.emitted('primary')).toBeUndefined()
  })

  it('a click inside the card does not close', async () => {
    const card = mountCard()
    await card.find('.modal-body').trigger('click')
    await card.find('input').trigger('click')
    expect(card.emitted('close')).toBeUndefined()
  })

  it('the primary button saves, and shows 保存中… disabled while busy', async () => {
    const card = mountCard()
    const primary = () => card.find('button.btn-primary')
    expect(primary().text()).toBe('保存')
    await primary().trigger('click')
    expect(card.emitted('primary')).toHaveLength(1)

    await card.setProps({ busy: true })
    expect(primary().text()).toBe('保存中…')
    expect(primary().attributes('disabled')).toBeDefined()
  })
})
