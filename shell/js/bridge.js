// The shell bridge. Injected at document start into the top frame of the shell's own pages
// and nowhere else. The token is made anew at every launch; the shell answers only messages
// that carry it, so frames and foreign pages cannot use the message handler directly.
(() => {
  const token = '@SHELL_BRIDGE_TOKEN@'
  const channel = window.webkit.messageHandlers.shellBridge
  const post = channel.postMessage.bind(channel)

  const errorText = (error) => (error instanceof Error ? error.message : String(error))

  function invoke(command, args = {}, options = undefined) {
    void options // the shell's commands take no transport options
    let message
    try {
      message = JSON.stringify({ token, command: String(command), args: args ?? {} })
    } catch (error) {
      return Promise.reject(errorText(error))
    }
    return post(message).then(
      (result) => (result === undefined ? null : result),
      (error) => Promise.reject(errorText(error)),
    )
  }

  Object.defineProperty(window, '__SHELL_INTERNALS__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  })
})()
