// The shell bridge. Injected at document start into the top frame of the shell's own pages
// and nowhere else. The token is made anew at every launch; the shell answers only messages
// that carry it, so frames and foreign pages cannot use the message handler directly.
//
// The token never leaves this closure except inside the text handed to the message handler.
// Everything that touches it is captured here, before any page script runs, and the message
// text is put together by concatenation: a page that later replaces JSON.stringify, adds
// Object.prototype.toJSON or swaps window.webkit sees the call's arguments at most.
(() => {
  const token = '@SHELL_BRIDGE_TOKEN@'
  const channel = window.webkit.messageHandlers.shellBridge
  const post = channel.postMessage.bind(channel)
  const stringify = JSON.stringify
  const toText = String

  const errorText = (error) => (error instanceof Error ? error.message : toText(error))

  function invoke(command, args = {}, options = undefined) {
    void options // the shell's commands take no transport options
    let message
    try {
      // Only the caller's own values go through stringify; an unsendable `args` (a function,
      // undefined) counts as no arguments, as it would inside an object.
      const argsText = stringify(args ?? {})
      message =
        '{"token":"' + token + '","command":' + stringify(toText(command)) +
        (argsText === undefined ? '' : ',"args":' + argsText) + '}'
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
