import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'

vi.mock('../../api/agents', () => ({
  listAgents: vi.fn(),
  createAgent: vi.fn(),
  setAgentAvatar: vi.fn(),
  toggleAgent: vi.fn(),
  resetAgentPassword: vi.fn(),
}))
vi.mock('../../api/upload', () => ({ uploadImage: vi.fn() }))

import {
  createAgent,
  listAgents,
  resetAgentPassword,
  setAgentAvatar,
  toggleAgent,
} from '../../api/agents'
import type { AgentRecord } from '../../api/agents'
import { uploadImage } from '../../api/upload'
import { HttpError } from '../../app/http'
import UploadImage from '../../components/UploadImage.vue'
import { canCreateAgent, defaultResetPassword } from '../../composables/agents/useAgents'
import Agents from '../Agents.vue'

function agent(id: number, patch: Partial<AgentRecord> = {}): AgentRecord {
  return {
    id,
    username: `agent${id}`,
    nickname: `坐席${id}`,
    avatar: '',
    online: false,
    last_login: '',
    active: true,
    ...patch,
  }
}

async function showAgents() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/admin/agents', component: Agents },
      { path: '/agent/login', component: { template: '<p>login</p>' } },
    ],
  })
  await router.push('/admin/agents')
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] } })
  await flushPromises()
  return wrapper
}

function imageFile(size: number, type = 'image/png'): File {
  const file = new File(['x'], 'a.png', { type })
  Object.defineProperty(file, 'size', { value: size })
  return file
}

function choose(input: HTMLInputElement, file: File) {
  Object.defineProperty(input, 'files', { value: [file], configurable: true })
  input.dispatchEvent(new Event('change'))
}

beforeEach(() => {
  vi.mocked(listAgents)
    .mockReset()
    .mockResolvedValue({ agents: [agent(1)], max_agents: 10 })
  vi.mocked(createAgent).mockReset().mockResolvedValue({})
  vi.mocked(setAgentAvatar).mockReset().mockResolvedValue({})
  vi.mocked(toggleAgent).mockReset().mockResolvedValue({})
  vi.mocked(resetAgentPassword).mockReset().mockResolvedValue({ ok: true })
  vi.mocked(uploadImage).mockReset().mockResolvedValue({ url: 'http://x/uploads/avatar/a.png' })
})

describe('create form', () => {
  it.each([
    ['agent9', '123456', true],
    ['agent9', '12345', false],
    ['   ', '123456', false],
    ['', 'abcdefg', false],
  ])('name %j with password %j → enabled %s', (username, password, enabled) => {
    expect(canCreateAgent({ username, password, nickname: '' })).toBe(enabled)
  })

  it('keeps the dialog and its fields when the service refuses', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(createAgent).mockRejectedValue(new HttpError('坐席数量已达套餐上限（2 个）', 403))
    const wrapper = await showAgents()
    await wrapper.get('button.btn-primary').trigger('click')
    await wrapper.get('input[placeholder="账号（登录名）"]').setValue('agent9')
    await wrapper.get('input[placeholder="初始密码（至少 6 位）"]').setValue('123456')
    await wrapper.get('[role=dialog] .btn-primary').trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('坐席数量已达套餐上限（2 个）')
    expect(wrapper.find('[role=dialog]').exists()).toBe(true)
    expect(
      (wrapper.get('input[placeholder="账号（登录名）"]').element as HTMLInputElement).value,
    ).toBe('agent9')
  })
})

describe('Agents page', () => {
  it('shows the quota, the online tag, the last sign-in and the empty row', async () => {
    vi.mocked(listAgents).mockResolvedValue({
      agents: [agent(1, { online: true, last_login: '2026-03-01T09:05:30' }), agent(2)],
      max_agents: 5,
    })
    const wrapper = await showAgents()
    expect(wrapper.text()).toContain('套餐坐席上限：5 个')
    const rows = wrapper.findAll('tbody tr')
    expect(rows[0].text()).toContain('在线')
    expect(rows[0].text()).toContain('2026-03-01 09:05')
    expect(rows[1].text()).toContain('离线')

    vi.mocked(listAgents).mockResolvedValue({ agents: [], max_agents: 5 })
    const empty = await showAgents()
    expect(empty.get('tbody').text()).toBe('暂无坐席')
  })

  it('puts the stored picture back when the service refuses an avatar change', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(listAgents).mockResolvedValue({
      agents: [agent(1, { avatar: 'http://x/old.png' })],
      max_agents: 5,
    })
    vi.mocked(setAgentAvatar).mockRejectedValue(new HttpError('头像地址过长', 422))
    const wrapper = await showAgents()
    await wrapper.get('button.remove').trigger('click')
    expect(setAgentAvatar).toHaveBeenCalledWith(1, '')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('头像地址过长')
    expect(wrapper.get('.picture img').attributes('src')).toBe('http://x/old.png')
  })

  it.each([
    ['a cancelled prompt sends nothing', null, null],
    ['an emptied prompt sends an empty password', '', ''],
    ['a typed password is sent as typed', 'abcdef', 'abcdef'],
  ])('reset: %s', async (_, typed, sent) => {
    vi.spyOn(window, 'prompt').mockReturnValue(typed)
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const wrapper = await showAgents()
    await wrapper.get('button.link').trigger('click')
    await flushPromises()
    if (sent === null) {
      expect(resetAgentPassword).not.toHaveBeenCalled()
    } else {
      expect(resetAgentPassword).toHaveBeenCalledWith(1, sent)
      expect(alert).toHaveBeenCalledWith('密码已重置')
    }
  })

  it('shows a password the service chose once, and no success after a refusal', async () => {
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue('')
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.mocked(resetAgentPassword).mockResolvedValue({ ok: true, password: '042917' })
    const wrapper = await showAgents()
    await wrapper.get('button.link').trigger('click')
    await flushPromises()
    expect(prompt.mock.calls[0][0]).toMatch(/^为坐席 坐席1 设置新密码（默认 \d{6}）：$/)
    expect(alert).toHaveBeenCalledWith('密码已重置，新密码：042917')

    alert.mockClear()
    vi.mocked(resetAgentPassword).mockRejectedValue(new HttpError('密码至少 6 位', 422))
    await wrapper.get('button.link').trigger('click')
    await flushPromises()
    expect(alert).not.toHaveBeenCalledWith('密码已重置')
  })

  it('toggles and reloads', async () => {
    const wrapper = await showAgents()
    await wrapper.get('button.switch').trigger('click')
    await flushPromises()
    expect(toggleAgent).toHaveBeenCalledWith(1)
    expect(listAgents).toHaveBeenCalledTimes(2)
  })
})

describe('default reset password', () => {
  it.each([
    [0, '000000'],
    [0.5, '500000'],
    [0.9999999, '999999'],
  ])('random %s → %s', (value, expected) => {
    expect(defaultResetPassword(() => value)).toBe(expected)
  })
})

describe('UploadImage', () => {
  it.each([
    [5 * 1024 * 1024, 'image/png', null],
    [5 * 1024 * 1024 + 1, 'image/png', '图片不能超过 5MB'],
    [10, 'application/pdf', '请选择图片文件'],
  ])('a %i-byte %s file → alert %s', async (size, type, refusal) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const wrapper = mount(UploadImage, { props: { modelValue: '' } })
    const input = wrapper.get('input[type=file]').element as HTMLInputElement
    choose(input, imageFile(size, type))
    await flushPromises()
    if (refusal) {
      expect(alert).toHaveBeenCalledWith(refusal)
      expect(uploadImage).not.toHaveBeenCalled()
    } else {
      expect(uploadImage).toHaveBeenCalledWith(expect.any(File), 'avatar')
      expect(wrapper.emitted('update:modelValue')).toEqual([['http://x/uploads/avatar/a.png']])
    }
    expect(input.value).toBe('')
  })

  it('uploads the same file twice in a row', async () => {
    const wrapper = mount(UploadImage, { props: { modelValue: '', folder: 'kb' } })
    const input = wrapper.get('input[type=file]').element as HTMLInputElement
    const file = imageFile(100)
    choose(input, file)
    await flushPromises()
    choose(input, file)
    await flushPromises()
    expect(uploadImage).toHaveBeenCalledTimes(2)
    expect(uploadImage).toHaveBeenLastCalledWith(file, 'kb')
  })

  it('offers 移除 only with a picture and shows the right hover text', () => {
    const empty = mount(UploadImage, { props: { modelValue: '' } })
    expect(empty.find('button.remove').exists()).toBe(false)
    expect(empty.get('.picture').attributes('title')).toBe('点击上传头像')
    const set = mount(UploadImage, { props: { modelValue: 'http://x/a.png' } })
    expect(set.get('.picture').attributes('title')).toBe('点击更换头像')
    expect(set.get('button.remove').text()).toBe('移除')
  })
})
