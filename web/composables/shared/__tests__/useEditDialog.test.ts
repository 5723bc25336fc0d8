import { describe, expect, it, vi } from 'vitest'
import { HttpError } from '../../../app/http'
import { useEditDialog } from '../useEditDialog'

interface Bot {
  id?: number
  name: string
  enabled: boolean
}

describe('useEditDialog', () => {
  const blank = (): Bot => ({ name: '', enabled: true })

  it('creates with a blank form and edits a copy of the row', () => {
    const dialog = useEditDialog<Bot>(blank)
    dialog.openCreate({ name: '预设' })
    expect(dialog.editing.value).toBeNull()
    expect(dialog.form.value).toEqual({ name: '预设', enabled: true })

    const row = { id: 3, name: '小砚', enabled: false }
    dialog.openEdit(row)
    dialog.form.value.name = '改名'
    expect(dialog.editing.value).toBe(row)
    expect(row.name).toBe('小砚')
  })

  it('closes after a successful save and keeps the flag off afterwards', async () => {
    const dialog = useEditDialog<Bot>(blank)
    dialog.openCreate()
    let seenSaving = false
    const ok = await dialog.save(async () => {
      seenSaving = dialog.saving.value
    })
    expect(ok).toBe(true)
    expect(seenSaving).toBe(true)
    expect(dialog.saving.value).toBe(false)
    expect(dialog.open.value).toBe(false)
  })

  it('stays open and alerts the error text when saving fails', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const dialog = useEditDialog<Bot>(blank)
    dialog.openCreate()
    const ok = await dialog.save(() => Promise.reject(new HttpError('名称已存在', 400)))
    expect(ok).toBe(false)
    expect(dialog.open.value).toBe(true)
    expect(dialog.saving.value).toBe(false)
    expect(alert).toHaveBeenCalledWith('保存失败：名称已存在')
  })
})
