import { http } from '../app/http'

/** Answer of POST /upload. */
export interface ImageUploadAnswer {
  url: string
}

/** Stores a console file (a picture, a knowledge attachment) in one of the service's folders (`avatar`, `kb`, `common`). */
export function uploadFile(file: File, folder: string): Promise<ImageUploadAnswer> {
  const form = new FormData()
  form.append('file', file)
  return http.post<ImageUploadAnswer>('/upload', form, { params: { folder } })
}

/** Uploads a console picture. */
export const uploadImage = uploadFile
