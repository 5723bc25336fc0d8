import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import source from '../../public/widget.js?raw'

// The widget runs on other sites, outside the front end; it is tested as the file it is.

type WidgetWindow = Window & { __YCY_LOADED__?: boolean; YCY_CONFIG?: unknown }
const host = window as WidgetWindow

function runWidget(): void {
  new Function(source)()
}

const byId = (id: string) => document.getElementById(id) as HTMLElement

beforeEach(() => {
  document.head.innerHTML = ''
  document.body.innerHTML = '<p>host page</p>'
  delete host.__YCY_LOADED__
  delete host.YCY_CONFIG
})

afterEach(() => {
  delete host.__YCY_LOADED__
  delete host.YCY_CONFIG
})

describe('embed widget', () => {
  it('adds launcher, frame and close button once, even when included twice', () => {
    runWidget()
    runWidget()
    expect(host.__YCY_LOADED__).toBe(true)
    expect(document.querySelectorAll('#ycy-launcher')).toHaveLength(1)
    expect(document.querySelectorAll('style')).toHaveLength(1)
    const ids = [...document.body.children].map((el) => el.id).filter(Boolean)
    expect(ids).toEqual(['ycy-launcher', 'ycy-frame', 'ycy-close', 'ycy-bubble'])
    const launcher = byId('ycy-launcher')
    expect(launcher.textContent).toBe('🤖')
    expect(launcher.title).toBe('在线客服')
    expect(byId('ycy-close').textContent).toBe('✕')
    expect(byId('ycy-frame').getAttribute('allow')).toBe('autoplay; fullscreen')
  })

  it('defaults to the host page origin and the blue accent', () => {
    runWidget()
    expect((byId('ycy-frame') as HTMLIFrameElement).src).toBe(window.location.origin + '/chat')
    expect(byId('ycy-launcher').style.background).toMatch(/#2563eb|rgb\(37, 99, 235\)/)
  })

  it('takes chatUrl and accentColor from YCY_CONFIG', () => {
    host.YCY_CONFIG = {
      chatUrl: 'https://kefu.example.com/chat?channel=k1',
      accentColor: '#16a34a',
    }
    runWidget()
    expect((byId('ycy-frame') as HTMLIFrameElement).src).toBe(
      'https://kefu.example.com/chat?channel=k1',
    )
    expect(byId('ycy-launcher').style.background).toMatch(/#16a34a|rgb\(22, 163, 74\)/)
  })

  it('a hostile accent colour cannot add style rules', () => {
    host.YCY_CONFIG = { accentColor: 'red;}body{display:none' }
    runWidget()
    expect(document.head.textContent).not.toContain('display:none}body')
    expect(document.head.textContent).not.toContain('red;}')
  })

  it('the launcher toggles frame and close button and posts ycy-open on every opening', () => {
    runWidget()
    const frame = byId('ycy-frame') as HTMLIFrameElement
    const post = vi.spyOn(frame.contentWindow as Window, 'postMessage')
    expect(frame.style.display).not.toBe('block')
    byId('ycy-launcher').click()
    expect(frame.style.display).toBe('block')
    expect(byId('ycy-close').style.display).toBe('block')
    expect(post).toHaveBeenLastCalledWith({ type: 'ycy-open' }, '*')
    byId('ycy-launcher').click()
    expect(frame.style.display).toBe('none')
    byId('ycy-launcher').click()
    byId('ycy-close').click()
    expect(frame.style.display).toBe('none')
    expect(byId('ycy-close').style.display).toBe('none')
    expect(post).toHaveBeenCalledTimes(2)
  })
})
