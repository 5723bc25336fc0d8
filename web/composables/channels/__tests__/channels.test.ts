import { beforeEach, describe, expect, it, vi } from 'vitest'
import { badgeOf, filterChannels, lineOf, maskToken } from '../channelTypes'

vi.mock('../../../api/channels', () => ({
  listChannels: vi.fn(async () => []),
  bindingAvailable: vi.fn(async () => true),
  bindUrl: vi.fn(),
  createChannel: vi.fn(),
  updateChannel: vi.fn(),
  toggleChannel: vi.fn(),
  deleteChannel: vi.fn(),
}))

import * as api from '../../../api/channels'
import { useChannels } from '../useChannels'

describe('channel list helpers', () => {
  it.each([
    [null, '-'],
    ['', '-'],
    ['abc', 'abc••••••••'],
    ['ABCDEFGHIJKL', 'ABCDEFGH••••••••'],
  ])('masks token %s as %s', (token, shown) => {
    expect(maskToken(token)).toBe(shown)
  })

  const channels = [
    { name: '官网客服', app_id: '' },
    { name: '公众号', app_id: 'WX123' },
    { name: 'Mini', app_id: null },
  ]

  it.each([
    ['', 3],
    ['   ', 3],
    ['wx1', 1],
    [' mini ', 1],
    ['客服', 1],
    ['nothing', 0],
  ])('search %j keeps %i channels', (search, count) => {
    expect(filterChannels(channels, search)).toHaveLength(count)
  })

  it('shows an unknown type as its raw value with no line', () => {
    expect(badgeOf('wechat_mp')).toBe('公众号')
    expect(badgeOf('telegram')).toBe('telegram')
    expect(lineOf('telegram')).toBe('')
  })
})

describe('useChannels', () => {
  beforeEach(() => vi.clearAllMocks())

  it('switching the type empties the app id, also when editing, and edits start with empty secrets', () => {
    const c = useChannels()
    c.dialog.openEdit({ id: 1, name: '公众号', channel_type: 'wechat_mp', app_id: 'wx1' })
    expect(c.dialog.form.value).toEqual({
      name: '公众号',
      channel_type: 'wechat_mp',
      app_id: 'wx1',
      app_secret: '',
      aes_key: '',
    })
    c.chooseType('miniapp')
    c.chooseType('wechat_mp')
    expect(c.dialog.form.value.app_id).toBe('')
  })

  it('a failed save alerts the service text and keeps the dialog with what was typed', async () => {
    vi.mocked(api.createChannel).mockRejectedValueOnce(
      new Error('渠道数量已达套餐上限（1 个），请升级套餐'),
    )
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined)
    const c = useChannels()
    c.dialog.openCreate()
    c.dialog.form.value.name = '第二个'
    await c.save()
    expect(alert).toHaveBeenCalledWith('渠道数量已达套餐上限（1 个），请升级套餐')
    expect(c.dialog.open.value).toBe(true)
    expect(c.dialog.form.value.name).toBe('第二个')
    expect(api.listChannels).not.toHaveBeenCalled()
  })

  it('delete asks with the name in 「」 and sends nothing when declined', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    const c = useChannels()
    await c.remove({ id: 7, name: '官网', channel_type: 'web' })
    expect(confirm).toHaveBeenCalledWith('删除渠道「官网」？')
    expect(api.deleteChannel).not.toHaveBeenCalled()
  })

  it('binding opens the returned address and ignores a second click in flight', async () => {
    let finish: (url: string) => void = () => undefined
    vi.mocked(api.bindUrl).mockImplementation(() => new Promise((r) => (finish = r)))
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const c = useChannels()
    const first = c.bind(3)
    void c.bind(1)
    finish('http://service/api/channels/wechat/authorize?ticket=t')
    await first
    expect(api.bindUrl).toHaveBeenCalledTimes(1)
    expect(api.bindUrl).toHaveBeenCalledWith(3)
    expect(open).toHaveBeenCalledWith(
      'http://service/api/channels/wechat/authorize?ticket=t',
      '_blank',
      'noopener',
    )
    expect(c.bindAddress.value).toContain('ticket=t')
    expect(c.binding.value).toBe(false)
  })
})
