// Hands outside links that the page would open in a new window to the system's default
// handler. Injected with the bridge, into the top frame of the shell's own pages only. Like
// the bridge, it keeps the token in this closure and builds its message with functions
// captured before any page script runs.
(() => {
  const token = '@SHELL_BRIDGE_TOKEN@'
  const channel = window.webkit.messageHandlers.shellOpen
  const post = channel.postMessage.bind(channel)
  const stringify = JSON.stringify
  // The configuration's opener schemes, as URL.protocol gives them.
  const outsideSchemes = new Set('@SHELL_OPENER_PROTOCOLS@'.split(' '))

  const isAnchor = (node) =>
    node instanceof Element &&
    node.localName === 'a' &&
    typeof node.href === 'string'

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return
    // composedPath() runs through open shadow roots, so anchors inside components count.
    const anchor = event.composedPath().find(isAnchor)
    if (!anchor || !anchor.getAttribute('href')) return
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return

    let address
    try {
      address = new URL(anchor.href)
    } catch {
      return
    }
    if (!outsideSchemes.has(address.protocol)) return

    event.preventDefault()
    post('{"token":"' + token + '","open":' + stringify(address.href) + '}').catch(() => {})
  })
})()
