import { computed, ref } from 'vue'
import type { Ref } from 'vue'
import {
  bindUrl,
  bindingAvailable,
  createChannel,
  deleteChannel,
  listChannels,
  toggleChannel,
  updateChannel,
} from '../../api/channels'
import type { Channel, ChannelForm } from '../../api/channels'
import { alertMessage, confirmNamed, showError } from '../../app/dialogs'
import { filterChannels, isEnabled } from './channelTypes'
import { useEditDialog } from '../shared/useEditDialog'

export function blankChannelForm(): ChannelForm {
  return { name: '', channel_type: 'wechat_mp', app_id: '', app_secret: '', aes_key: '' }
}

/** Editing starts from the record's name, type and app id; secrets always start empty. */
export function formOfChannel(c: Channel): ChannelForm {
  return {
    name: c.name ?? '',
    channel_type: c.channel_type,
    app_id: c.app_id ?? '',
    app_secret: '',
    aes_key: '',
  }
}

/** Copies to the clipboard; where the web view offers none, nothing happens. */
export async function copyText(text: string, done: string): Promise<void> {
  const clipboard = navigator.clipboard as Clipboard | undefined
  if (!clipboard?.writeText) return
  try {
    await clipboard.writeText(text)
    alertMessage(done)
  } catch {
    alertMessage('复制失败，请手动复制')
  }
}

export function useChannels() {
  const channels: Ref<Channel[]> = ref([])
  const search = ref('')
  const bindable = ref(false)
  const binding = ref(false)
  /** The address of the authorisation page last asked for, shown as a QR code. */
  const bindAddress = ref('')
  const dialog = useEditDialog<ChannelForm, Channel>(blankChannelForm, formOfChannel)

  const shown = computed(() => filterChannels(channels.value, search.value))
  const enabledCount = computed(() => channels.value.filter((c) => isEnabled(c.status)).length)

  async function load(): Promise<void> {
    try {
      channels.value = await listChannels()
    } catch {
      // A failed load keeps what is shown.
    }
  }

  async function loadBindStatus(): Promise<void> {
    try {
      bindable.value = await bindingAvailable()
    } catch {
      bindable.value = false
    }
  }

  function chooseType(type: string): void {
    dialog.form.value.channel_type = type
    dialog.form.value.app_id = ''
  }

  async function save(): Promise<void> {
    if (dialog.saving.value) return
    const ok = await dialog.save(
      (form, editing) => (editing ? updateChannel(editing.id, form) : createChannel(form)),
      '',
    )
    if (ok) await load()
  }

  async function toggle(c: Channel): Promise<void> {
    try {
      await toggleChannel(c.id)
      await load()
    } catch {
      // The list stays as it was.
    }
  }

  async function remove(c: Channel): Promise<void> {
    if (!confirmNamed('删除渠道', c.name, '？')) return
    try {
      await deleteChannel(c.id)
      await load()
    } catch {
      // The list stays as it was.
    }
  }

  async function bind(authType: number): Promise<void> {
    if (binding.value) return
    binding.value = true
    try {
      const url = await bindUrl(authType)
      bindAddress.value = url
      window.open(url, '_blank', 'noopener')
    } catch (err) {
      showError('', err)
    } finally {
      binding.value = false
    }
  }

  return {
    channels,
    search,
    shown,
    enabledCount,
    bindable,
    binding,
    bindAddress,
    dialog,
    load,
    loadBindStatus,
    chooseType,
    save,
    toggle,
    remove,
    bind,
  }
}
