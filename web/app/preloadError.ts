/**
 * Page modules are loaded on first use. When one cannot be fetched, the bundler's loader
 * raises `vite:preloadError`; the app re-announces it as the cancelable `app:preloadError`
 * so that a listener could recover. Nobody cancels it, so the navigation fails and the
 * previous page stays.
 */
export function forwardPreloadErrors(target: Window = window): void {
  target.addEventListener('vite:preloadError', (event) => {
    const forwarded = new CustomEvent('app:preloadError', {
      cancelable: true,
      detail: (event as Event & { payload?: unknown }).payload,
    })
    if (!target.dispatchEvent(forwarded)) event.preventDefault()
  })
}
