import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import WechatFloat from '../WechatFloat.vue'

describe('WechatFloat', () => {
  it('opens on the button, ignores clicks inside the card, closes on × or a second click', async () => {
    const float = mount(WechatFloat, { attachTo: document.body })
    const button = float.get('button[aria-label="联系客服微信"]')
    const card = () => float.find('[role="dialog"]')
    expect(button.text()).toBe('联系客服')
    expect(card().exists()).toBe(false)

    await button.trigger('click')
    expect(card().text()).toContain('客服微信')
    expect(card().text()).toContain('7×24 小时在线为您服务')
    const qr = float.get('img')
    expect(qr.attributes()).toMatchObject({
      src: '/kefu-qr.jpg',
      alt: '扫码添加客服微信',
      width: '180',
    })

    await qr.trigger('click')
    document.body.click()
    await float.vm.$nextTick()
    expect(card().exists()).toBe(true)

    await float.get('button[aria-label="关闭"]').trigger('click')
    await float.vm.$nextTick()
    expect(float.find('.wechat-card').exists()).toBe(false)

    await button.trigger('click')
    await button.trigger('click')
    expect(float.find('.wechat-card').exists()).toBe(false)
  })
})
