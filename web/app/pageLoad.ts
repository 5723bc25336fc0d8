/**
 * Full page loads. Sign-out and a changed server address must start the front end afresh
 * (the HTTP client fixes its base address once), so they leave the single-page router.
 */
export function loadPage(path: string): void {
  window.location.assign(path)
}

export function reloadPage(): void {
  window.location.reload()
}
