import { describe, expect, it } from 'vitest'
import { escapeHtml, messageView, safeAddress, textPieces } from '../messageContent'

describe('address check', () => {
  it.each([
    ['https://cdn.example.com/a.png', 'https://cdn.example.com/a.png'],
    ['HTTP://example.com/', 'HTTP://example.com/'],
    ['/api/uploads/a.png', '/api/uploads/a.png'],
    ['//cdn.example.com/a.png', '//cdn.example.com/a.png'],
    ['uploads/a b.png', 'uploads/a b.png'],
    ['javascript:alert(1)', null],
    ['JavaScript:alert(1)', null],
    [' javascript:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['\u0001javascript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['vbscript:msgbox(1)', null],
    ['file:///etc/passwd', null],
    ['', null],
  ])('%j → %j', (address, expected) => {
    expect(safeAddress(address)).toBe(expected)
  })
})

describe('links in text', () => {
  it.each([
    ['见 https://a.cn/x?q=1 谢谢', ['见 ', 'https://a.cn/x?q=1', ' 谢谢']],
    ['http://a.cn<b>x', ['http://a.cn', '<b>x']],
    ['两个 http://a.cn\nhttps://b.cn', ['两个 ', 'http://a.cn', '\n', 'https://b.cn']],
    ['www.a.cn 和 javascript:alert(1)', ['www.a.cn 和 javascript:alert(1)']],
  ])('%j', (text, pieces) => {
    expect(textPieces(text).map((piece) => piece.text)).toEqual(pieces)
    for (const piece of textPieces(text)) {
      if (piece.href) expect(piece.href).toMatch(/^https?:\/\//)
    }
  })

  it('escapes the five HTML characters', () => {
    expect(escapeHtml(`<a href="x" title='y'>&</a>`)).toBe(
      '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;',
    )
  })
})

describe('what a message shows', () => {
  it('media with a refused address falls back to its text', () => {
    for (const type of ['image', 'video', 'audio', 'file', 'link']) {
      const view = messageView({ content: '看看', media_type: type, media_url: 'javascript:x' })
      expect(view).toEqual({ kind: 'text', pieces: [{ text: '看看' }] })
    }
  })

  it.each([
    [
      'link with title',
      { media_type: 'link', media_url: 'https://a.cn', file_name: '官网', content: '官网' },
      { kind: 'link', url: 'https://a.cn', title: '官网' },
    ],
    [
      'link without title',
      { media_type: 'link', media_url: 'https://a.cn', file_name: '', content: '' },
      { kind: 'link', url: 'https://a.cn', title: 'https://a.cn' },
    ],
    [
      'file label falls back to content (the chat page repeats it below)',
      { media_type: 'file', media_url: '/u/1', file_name: '', content: '合同.pdf' },
      {
        kind: 'file',
        url: '/u/1',
        label: '合同.pdf',
        downloadName: '合同.pdf',
        caption: '合同.pdf',
      },
    ],
    [
      'unknown type is text',
      { media_type: 'sticker', media_url: 'https://a.cn', content: 'hi' },
      { kind: 'text', pieces: [{ text: 'hi' }] },
    ],
  ])('%s', (_name, message, expected) => {
    expect(messageView(message, 'chat')).toEqual(expected)
  })

  it.each([
    ['chat', 'image', '图说明', 'a.png', '图说明'],
    ['chat', 'file', 'a.pdf', 'a.pdf', ''], // repeats the file name
    ['workbench', 'image', '图说明', 'a.png', ''],
    ['workbench', 'audio', '0:07', '语音.wav', '0:07'],
  ] as const)('%s %s caption', (variant, type, content, fileName, caption) => {
    const view = messageView(
      { media_type: type, media_url: '/u/x', content, file_name: fileName },
      variant,
    )
    expect('caption' in view ? view.caption : undefined).toBe(caption)
  })
})
