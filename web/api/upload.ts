import { http } from '../app/http'

/** Answer of POST /upload. */
export interface ImageUploadAnswer {
  url: string
}

/** Uploads a console picture into one of the service's folders (`avatar`, `kb`, `common`). */
export function uploadImage(file: File, folder: string): Promise<ImageUploadAnswer> {
  const form = new FormData()
  form.append('file', file)
  return http.post<ImageUploadAnswer>('/upload', form, { params: { folder } })
}
