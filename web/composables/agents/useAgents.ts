import { ref } from 'vue'
import {
  createAgent,
  listAgents,
  resetAgentPassword,
  setAgentAvatar,
  toggleAgent,
} from '../../api/agents'
import type { AgentRecord, NewAgent } from '../../api/agents'
import { alertMessage, promptText, showError } from '../../app/dialogs'
import { useEditDialog } from '../shared/useEditDialog'

/** The quota shown before the first answer arrives. */
export const INITIAL_MAX_AGENTS = 3
export const MIN_PASSWORD_LENGTH = 6

/**
 * The default offered when resetting a password: six random digits, new each time, so that no
 * built-in password is ever shared between accounts.
 */
export function defaultResetPassword(random: () => number = secureRandom): string {
  return String(Math.floor(random() * 1_000_000)).padStart(6, '0')
}

function secureRandom(): number {
  const value = new Uint32Array(1)
  crypto.getRandomValues(value)
  return value[0] / 2 ** 32
}

/** "创建" is enabled once the trimmed login name is set and the password long enough. */
export function canCreateAgent(form: NewAgent): boolean {
  return form.username.trim() !== '' && form.password.length >= MIN_PASSWORD_LENGTH
}

/** An agent row with the picture currently shown, which may run ahead of the stored one. */
export interface AgentRow extends AgentRecord {
  shownAvatar: string
}

export function useAgents() {
  const agents = ref<AgentRow[]>([])
  const maxAgents = ref(INITIAL_MAX_AGENTS)
  const dialog = useEditDialog<NewAgent>(() => ({ username: '', password: '', nickname: '' }))

  async function load(): Promise<void> {
    try {
      const answer = await listAgents()
      agents.value = (answer.agents ?? []).map((agent) => ({
        ...agent,
        shownAvatar: agent.avatar ?? '',
      }))
      maxAgents.value = answer.max_agents ?? INITIAL_MAX_AGENTS
    } catch {
      // A failed load keeps what is shown.
    }
  }

  async function create(): Promise<void> {
    if (!canCreateAgent(dialog.form.value)) return
    if (await dialog.save((form) => createAgent(form), '')) await load()
  }

  /** The picture changes at once; a refusal brings the stored one back. */
  async function changeAvatar(agent: AgentRow, url: string): Promise<void> {
    agent.shownAvatar = url
    try {
      await setAgentAvatar(agent.id, url)
      agent.avatar = url
    } catch (err) {
      agent.shownAvatar = agent.avatar
      showError('', err)
    }
  }

  async function toggle(agent: AgentRow): Promise<void> {
    try {
      await toggleAgent(agent.id)
    } catch (err) {
      // A refusal (the plan's quota is full) would otherwise go unnoticed.
      showError('', err)
    }
    await load()
  }

  async function resetPassword(agent: AgentRow): Promise<void> {
    const preset = defaultResetPassword()
    const password = promptText(`为坐席 ${agent.nickname} 设置新密码（默认 ${preset}）：`, preset)
    if (password === null) return
    try {
      const answer = await resetAgentPassword(agent.id, password)
      // A password the service chose is shown this once and never again.
      alertMessage(answer?.password ? `密码已重置，新密码：${answer.password}` : '密码已重置')
    } catch (err) {
      showError('重置失败：', err)
    }
  }

  return { agents, maxAgents, dialog, load, create, changeAvatar, toggle, resetPassword }
}
