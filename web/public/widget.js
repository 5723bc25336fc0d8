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
  var accentColor =
    typeof config.accentColor === 'string' && config.accentColor ? config.accentColor : '#2563eb'

  var style = document.createElement('style')
  style.textContent =
    '#ycy-launcher{position:fixed;right:24px;bottom:24px;width:56px;height:56px;' +
    'border-radius:50%;color:#fff;display:flex;align-items:center;justify-content:center;' +
    'cursor:pointer;box-shadow:0 6px 20px rgba(37,99,235,.35);z-index:99998;font-size:24px;' +
    'transition:transform .2s;user-select:none}' +
    '#ycy-launcher:hover{transform:scale(1.06)}' +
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
    '@media (max-width:480px){#ycy-frame{right:0;bottom:0;width:100%;height:calc(100% - 44px);' +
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

  document.body.appendChild(launcher)
  document.body.appendChild(frame)
  document.body.appendChild(closeButton)

  var open = false

  function show(next) {
    open = next
    frame.style.display = open ? 'block' : 'none'
    closeButton.style.display = open ? 'block' : 'none'
    if (open && frame.contentWindow) {
      frame.contentWindow.postMessage({ type: 'ycy-open' }, '*')
    }
  }

  launcher.addEventListener('click', function () {
    show(!open)
  })
  closeButton.addEventListener('click', function () {
    show(false)
  })
})()
