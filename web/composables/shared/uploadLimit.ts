/** Largest file either page uploads: 50 MiB. */
export const MAX_UPLOAD_BYTES = 50 * 1024 * 1024

export function withinUploadLimit(file: Blob): boolean {
  return file.size <= MAX_UPLOAD_BYTES
}
