import { ref } from 'vue'
import { uploadImage } from '../../api/upload'
import { alertMessage, showError } from '../../app/dialogs'

/** Largest picture the console accepts: 5 MiB. */
export const MAX_IMAGE_BYTES = 5 * 1024 * 1024

/** Why a chosen file cannot be used as a picture, or null when it can. */
export function imageProblem(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith('image/')) return '请选择图片文件'
  if (file.size > MAX_IMAGE_BYTES) return '图片不能超过 5MB'
  return null
}

/**
 * Uploads the picture chosen in a file input into `folder` and hands its address to
 * `uploaded`. Refusals and failures are alerted; the input is emptied afterwards so that the
 * same file can be chosen again.
 */
export function useImageUpload(folder: () => string, uploaded: (url: string) => void) {
  const uploading = ref(false)

  async function choose(input: HTMLInputElement): Promise<void> {
    const file = input.files?.[0]
    if (!file) return
    const problem = imageProblem(file)
    if (problem) {
      alertMessage(problem)
      input.value = ''
      return
    }
    uploading.value = true
    try {
      const answer = await uploadImage(file, folder())
      uploaded(answer.url)
    } catch (err) {
      showError('', err)
    } finally {
      uploading.value = false
      input.value = ''
    }
  }

  return { uploading, choose }
}
