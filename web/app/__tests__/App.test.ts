import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from '../App.vue'
import { createRoutes } from '../routes'

describe('App', () => {
  it.each([
    ['/admin/login', true],
    ['/admin/no-such-page', true],
    ['/agent/login', false],
    ['/chat', false],
  ])('on %s the support-contact button is shown: %s', async (path, shown) => {
    const router = createRouter({ history: createMemoryHistory(), routes: createRoutes(false) })
    await router.push(path)
    const app = mount(App, { global: { plugins: [router] } })
    await flushPromises()
    expect(app.find('button[aria-label="联系客服微信"]').exists()).toBe(shown)
  })
})
