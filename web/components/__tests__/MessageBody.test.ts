import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import MessageBody from '../MessageBody.vue'

const HOSTILE_TEXT = [
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned=1">',
  '<style>body{display:none}</style>',
  `"'><svg onload=alert(1)>`,
  'http://a.cn/"onmouseover="alert(1) 点我',
  '<a href="javascript:alert(1)">x</a>',
]

const HOSTILE_ADDRESSES = [
  'javascript:alert(1)',
  ' javascript:alert(1)',
  'data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==',
  'vbscript:msgbox(1)',
]

function attributesOf(root: Element): string[] {
  return [root, ...root.querySelectorAll('*')].flatMap((el) =>
    [...el.attributes].map((attr) => attr.name + '=' + attr.value),
  )
}

function assertInert(root: Element): void {
  expect(root.querySelector('script, style, iframe, object, embed, foreignObject')).toBeNull()
  for (const attribute of attributesOf(root)) {
    expect(attribute).not.toMatch(/^on/i)
    expect(attribute).not.toMatch(/^(href|src)=\s*(javascript|data|vbscript):/i)
  }
}

describe('message body', () => {
  it.each(['chat', 'workbench'] as const)('%s: hostile text stays text', (variant) => {
    for (const content of HOSTILE_TEXT) {
      const wrapper = mount(MessageBody, {
        props: { message: { sender: 'customer', content }, variant },
      })
      assertInert(wrapper.element)
      expect(wrapper.find('svg').exists()).toBe(false)
      expect(wrapper.text()).toBe(content)
      wrapper.unmount()
    }
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined()
  })

  it.each(['image', 'video', 'audio', 'file', 'link'])(
    '%s with a refused address shows text',
    (type) => {
      for (const address of HOSTILE_ADDRESSES) {
        const wrapper = mount(MessageBody, {
          props: {
            message: { content: '说明', media_type: type, media_url: address, file_name: 'x' },
          },
        })
        assertInert(wrapper.element)
        expect(wrapper.find('img, video, audio, a').exists()).toBe(false)
        expect(wrapper.text()).toBe('说明')
        wrapper.unmount()
      }
    },
  )

  it('quotes in a file name stay inside the attribute', () => {
    const name = `a" onclick="alert(1)'.pdf`
    const wrapper = mount(MessageBody, {
      props: { message: { content: '', media_type: 'file', media_url: '/u/1', file_name: name } },
    })
    const link = wrapper.get('a')
    expect(link.attributes('download')).toBe(name)
    expect(link.text()).toContain(name)
    assertInert(wrapper.element)
  })

  it('addresses in text become links opening in a new window', () => {
    const wrapper = mount(MessageBody, {
      props: { message: { content: '查看 https://a.cn/x<b>粗</b> 完' } },
    })
    const link = wrapper.get('a')
    expect(link.attributes('href')).toBe('https://a.cn/x')
    expect(link.attributes('target')).toBe('_blank')
    expect(link.attributes('rel')).toContain('noopener')
    expect(wrapper.text()).toBe('查看 https://a.cn/x<b>粗</b> 完')
  })

  it.each([
    ['image', 'img', 'src'],
    ['video', 'video', 'src'],
    ['audio', 'audio', 'src'],
    ['file', 'a', 'href'],
    ['link', 'a', 'href'],
  ])('%s with an allowed address uses it', (type, tag, attribute) => {
    const wrapper = mount(MessageBody, {
      props: {
        message: { content: '', media_type: type, media_url: '/api/uploads/1', file_name: 'f' },
      },
    })
    expect(wrapper.get(tag).attributes(attribute)).toBe('/api/uploads/1')
  })

  it('a picture click previews on the chat page', async () => {
    const wrapper = mount(MessageBody, {
      props: { message: { content: '', media_type: 'image', media_url: 'https://a.cn/p.png' } },
    })
    await wrapper.get('img').trigger('click')
    expect(wrapper.emitted('preview')).toEqual([['https://a.cn/p.png']])
  })
})

describe('media from outside the service', () => {
  const picture = (url: string) => ({
    sender: 'customer',
    content: '',
    media_type: 'image',
    media_url: url,
  })

  it('loads in the workbench only after a click, without a referrer', async () => {
    const wrapper = mount(MessageBody, {
      props: { message: picture('https://tracker.example/pixel.png'), variant: 'workbench' },
    })
    expect(wrapper.find('img').exists()).toBe(false)
    const button = wrapper.get('button.media-outside')
    expect(button.text()).toContain('加载外部图片')
    expect(button.text()).toContain('tracker.example')
    await button.trigger('click')
    const img = wrapper.get('img')
    expect(img.attributes('src')).toBe('https://tracker.example/pixel.png')
    expect(img.attributes('referrerpolicy')).toBe('no-referrer')
  })

  it.each([
    ['workbench', `${window.location.origin}/uploads/chat/abc.png`],
    ['chat', 'https://elsewhere.example/a.png'],
  ] as const)('%s shows %s at once', (variant, url) => {
    const wrapper = mount(MessageBody, { props: { message: picture(url), variant } })
    expect(wrapper.get('img').attributes('src')).toBe(url)
  })
})

describe('media boxes', () => {
  // The box is given before the file loads, so an arriving picture never moves the list.
  it.each([
    ['chat', 'image', 'img', 224, 168],
    ['chat', 'video', 'video', 224, 168],
    ['workbench', 'image', 'img', 200, 150],
    ['workbench', 'video', 'video', 200, 150],
  ] as const)('%s %s has its box before loading', (variant, type, tag, width, height) => {
    const wrapper = mount(MessageBody, {
      props: { message: { media_type: type, media_url: '/uploads/1/a' }, variant },
    })
    const media = wrapper.get(tag)
    expect(media.attributes('width')).toBe(String(width))
    expect(media.attributes('height')).toBe(String(height))
  })

  it.each([
    ['chat', '224px'],
    ['workbench', '200px'],
  ] as const)('%s audio player has a fixed width', (variant, width) => {
    const wrapper = mount(MessageBody, {
      props: { message: { media_type: 'audio', media_url: '/uploads/1/a.mp3' }, variant },
    })
    expect((wrapper.get('audio').element as HTMLElement).style.width).toBe(width)
  })
})
