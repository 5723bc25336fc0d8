/*
 * 砚川云 website chat widget.
 *
 * 用法：
 *   <script>window.YCY_CONFIG = { chatUrl: 'https://kefu.example.com/chat?channel=KEY', accentColor: '#2563eb' }</script>
 *   <script src="https://kefu.example.com/widget.js"></script>
 *
 * Include it at the end of the body: it needs document.body to exist when it runs.
 * A launcher in the bottom right corner opens and closes the chat page in a floating frame;
 * the frame is created once and never reloaded, so the conversation survives hiding.
 * The window's size, colour, title, hover hint and bubble text come from the company's system
 * settings (GET /api/chat/widget-settings on the chat page's service); an accentColor given
 * here wins over the saved colour.
 */
;(function () {
  'use strict'
  if (window.__YCY_LOADED__) return
  window.__YCY_LOADED__ = true

  var config = window.YCY_CONFIG && typeof window.YCY_CONFIG === 'object' ? window.YCY_CONFIG : {}
  var chatUrl =
    typeof config.chatUrl === 'string' && config.chatUrl
      ? config.chatUrl
      : window.location.origin + '/chat'
  var configuredColor = typeof config.accentColor === 'string' && config.accentColor
  var accentColor = configuredColor ? config.accentColor : '#2563eb'

  var style = document.createElement('style')
  style.textContent =
    '#ycy-launcher{position:fixed;right:24px;bottom:24px;width:56px;height:56px;' +
    'border-radius:50%;color:#fff;display:flex;align-items:center;justify-content:center;' +
    'cursor:pointer;box-shadow:0 6px 20px rgba(37,99,235,.35);z-index:99998;font-size:24px;' +
    'transition:transform .2s;user-select:none}' +
    '#ycy-launcher:hover{transform:scale(1.06)}' +
    '#ycy-bubble{position:fixed;right:88px;bottom:38px;z-index:99998;display:none;' +
    'padding:6px 12px;border-radius:999px;background:#fff;color:#1f2937;font-size:13px;' +
    'box-shadow:0 4px 14px rgba(0,0,0,.12);cursor:pointer;white-space:nowrap}' +
    '#ycy-frame{position:fixed;right:20px;bottom:88px;width:400px;height:640px;' +
    'max-width:calc(100vw - 40px);max-height:calc(100vh - 110px);border:none;' +
    'border-radius:16px;box-shadow:0 12px 40px rgba(0,0,0,.18);z-index:99999;' +
    'display:none;background:#fff}' +
    // The close button sits beside the launcher, outside the frame: inside the frame's corner
    // it would cover the chat page's send button. On a phone the frame leaves a 44px strip at
    // the top for it.
    '#ycy-close{position:fixed;right:92px;bottom:39px;z-index:100000;display:none;' +
    'width:26px;height:26px;border-radius:50%;background:#1f2937;color:#fff;border:none;' +
    'font-size:13px;line-height:26px;text-align:center;cursor:pointer;padding:0}' +
    '@media (max-width:480px){#ycy-bubble{display:none!important}#ycy-frame{right:0;bottom:0;' +
    'width:100%!important;height:calc(100% - 44px)!important;' +
    'max-width:100%;max-height:100%;border-radius:0}' +
    '#ycy-close{right:12px;bottom:auto;top:9px}}'
  document.head.appendChild(style)

  var launcher = document.createElement('div')
  launcher.id = 'ycy-launcher'
  launcher.title = '在线客服'
  launcher.textContent = '🤖'
  // Set through the style object so a configured colour cannot add other rules.
  launcher.style.background = accentColor

  var frame = document.createElement('iframe')
  frame.id = 'ycy-frame'
  frame.src = chatUrl
  frame.setAttribute('allow', 'autoplay; fullscreen')
  frame.title = '在线客服'

  var closeButton = document.createElement('button')
  closeButton.id = 'ycy-close'
  closeButton.type = 'button'
  closeButton.textContent = '✕'
  closeButton.setAttribute('aria-label', '关闭')

  var bubble = document.createElement('div')
  bubble.id = 'ycy-bubble'

  document.body.appendChild(launcher)
  document.body.appendChild(frame)
  document.body.appendChild(closeButton)
  document.body.appendChild(bubble)

  var open = false

  // The company's saved look; values are checked and set through the style object and
  // textContent, so nothing from the answer becomes markup or another rule.
  function applyLook(look) {
    if (!look || typeof look !== 'object') return
    if (typeof look.width === 'number') frame.style.width = look.width + 'px'
    if (typeof look.height === 'number') frame.style.height = look.height + 'px'
    var colour = look.primary_color
    if (!configuredColor && typeof colour === 'string' && /^#[0-9a-fA-F]{6}$/.test(colour)) {
      launcher.style.background = colour
    }
    if (typeof look.title === 'string' && look.title) frame.title = look.title
    if (typeof look.subtitle === 'string' && look.subtitle) launcher.title = look.subtitle
    if (typeof look.bubble_text === 'string' && look.bubble_text) {
      bubble.textContent = look.bubble_text
      bubble.style.display = open ? 'none' : 'block'
    }
  }

  try {
    var lang = /^en/i.test(navigator.language || '') ? 'en' : 'zh'
    var lookUrl =
      new URL(chatUrl, window.location.href).origin +
      '/api/chat/widget-settings?lang=' +
      lang +
      '&source=' +
      encodeURIComponent(new URL(chatUrl, window.location.href).href)
    fetch(lookUrl)
      .then(function (r) {
        return r.ok ? r.json() : null
      })
      .then(applyLook)
      .catch(function () {})
  } catch (e) {
    // an old browser keeps the built-in look
  }

  function show(next) {
    open = next
    frame.style.display = open ? 'block' : 'none'
    closeButton.style.display = open ? 'block' : 'none'
    if (bubble.textContent) bubble.style.display = open ? 'none' : 'block'
    if (open && frame.contentWindow) {
      frame.contentWindow.postMessage({ type: 'ycy-open' }, '*')
    }
  }

  launcher.addEventListener('click', function () {
    show(!open)
  })
  bubble.addEventListener('click', function () {
    show(true)
  })
  closeButton.addEventListener('click', function () {
    show(false)
  })
})()
