/** Saves bytes the service answered as a file, through a temporary link. */
export function saveFile(data: Blob, fileName: string): void {
  const url = URL.createObjectURL(data)
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.appendChild(link)
  link.click()
  link.remove()
  // Let the download start before the address goes away.
  window.setTimeout(() => URL.revokeObjectURL(url), 1000)
}
