import { ref, shallowRef } from 'vue'
import type { Ref } from 'vue'
import { showError } from '../../app/dialogs'

export interface EditDialog<Form, Row> {
  open: Ref<boolean>
  /** The record being edited; null while creating. */
  editing: Ref<Row | null>
  form: Ref<Form>
  saving: Ref<boolean>
  openCreate(preset?: Partial<Form>): void
  openEdit(row: Row): void
  close(): void
  /**
   * Runs `send` (POST when `editing` is null, PUT otherwise) with the in-flight flag set.
   * Closes the dialog and returns true on success; on failure alerts `errorPrefix` plus the
   * error text, keeps the dialog open and returns false.
   */
  save(
    send: (form: Form, editing: Row | null) => Promise<unknown>,
    errorPrefix?: string,
  ): Promise<boolean>
}

/**
 * State of the one create-or-edit dialog a list page owns. `blank` gives the empty form;
 * `fromRow` turns a record into the form (default: the blank form overlaid with the row).
 */
export function useEditDialog<Form extends object, Row extends object = Form>(
  blank: () => Form,
  fromRow: (row: Row) => Form = (row) => ({ ...blank(), ...row }) as Form,
): EditDialog<Form, Row> {
  const open = ref(false)
  const editing = shallowRef(null) as Ref<Row | null>
  const form = ref(blank()) as Ref<Form>
  const saving = ref(false)

  function openCreate(preset: Partial<Form> = {}): void {
    editing.value = null
    form.value = { ...blank(), ...preset }
    open.value = true
  }

  function openEdit(row: Row): void {
    editing.value = row
    form.value = fromRow(row)
    open.value = true
  }

  function close(): void {
    open.value = false
  }

  async function save(
    send: (form: Form, editing: Row | null) => Promise<unknown>,
    errorPrefix = '保存失败：',
  ): Promise<boolean> {
    saving.value = true
    try {
      await send(form.value, editing.value)
      open.value = false
      return true
    } catch (err) {
      showError(errorPrefix, err)
      return false
    } finally {
      saving.value = false
    }
  }

  return { open, editing, form, saving, openCreate, openEdit, close, save }
}
