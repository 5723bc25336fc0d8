import { describe, expect, it } from 'vitest'
import type { ChatMessageRecord, ConversationRecord } from '../../../api/agent'
import {
  applyChanges,
  applyEvent,
  emptyListState,
  mergeMessages,
  orderedList,
  type Applied,
  type ChangeFrame,
  type ListState,
} from '../conversationStore'

function record(id: string, fields: Partial<ConversationRecord> = {}): ConversationRecord {
  return {
    session_id: id,
    customer_name: '访客' + id,
    customer_phone: '',
    source: 'web',
    status: 'waiting',
    unread: 0,
    last_message: '',
    wait_seconds: 0,
    transferred: true,
    created_at: '2026-05-01T08:00:00',
    seq: 1,
    agent_id: null,
    ...fields,
  }
}

function frame(type: string, seq: number, fields: Partial<ConversationRecord>): ChangeFrame {
  return { type, seq, session_id: 'a', conversation: record('a', { seq, ...fields }) }
}

// The agent with user id 7 holds the list; conversation "a" was queued at seq 3.
function heldList(): ListState {
  const state = emptyListState()
  applyChanges(state, {
    cursor: 3,
    full: true,
    items: [record('a', { seq: 3, last_message: '你好', unread: 1 })],
    removed: [],
    viewer: { user_id: 7, sees_all: false },
  })
  return state
}

describe('applying conversation events to the list', () => {
  it.each<[string, ChangeFrame, Applied, Partial<ConversationRecord> | null]>([
    [
      'a new conversation enters the queue',
      { ...frame('new_session', 4, {}), session_id: 'b', conversation: record('b', { seq: 4 }) },
      'added',
      null,
    ],
    [
      'a new message updates the preview and the unread count',
      frame('new_message', 4, { last_message: '在吗', unread: 2 }),
      'updated',
      { last_message: '在吗', unread: 2 },
    ],
    [
      'this agent accepts it',
      frame('session_taken', 5, { status: 'active', agent_id: 7 }),
      'updated',
      { status: 'active' },
    ],
    [
      "another agent accepts it: it leaves this agent's list",
      frame('session_taken', 5, { status: 'active', agent_id: 8 }),
      'removed',
      null,
    ],
    [
      'it is closed',
      frame('message_update', 6, { status: 'closed', agent_id: 7 }),
      'updated',
      { status: 'closed' },
    ],
    [
      'an event older than the record (out of order)',
      frame('new_message', 2, { last_message: '旧的' }),
      'ignored',
      { last_message: '你好' },
    ],
    [
      'the same sequence number again (duplicate)',
      frame('new_message', 3, { last_message: '重复' }),
      'ignored',
      { last_message: '你好' },
    ],
    [
      'a frame without a record',
      { type: 'new_message', seq: 9, session_id: 'a' },
      'ignored',
      { last_message: '你好' },
    ],
  ])('%s', (_name, event, expected, fields) => {
    const state = heldList()
    expect(applyEvent(state, event)).toBe(expected)
    const held = state.byId.get('a')
    if (expected === 'removed') expect(held).toBeUndefined()
    if (fields) expect(held).toMatchObject(fields)
  })

  it('an administrator keeps a conversation another agent accepted', () => {
    const state = heldList()
    state.viewer = { user_id: 1, sees_all: true }
    expect(applyEvent(state, frame('session_taken', 5, { status: 'active', agent_id: 8 }))).toBe(
      'updated',
    )
  })

  it('a poll delta merges by sequence number and drops what the agent no longer sees', () => {
    const state = heldList()
    applyEvent(state, frame('new_message', 6, { last_message: '最新' }))
    applyChanges(state, {
      cursor: 6,
      full: false,
      items: [record('a', { seq: 4, last_message: '较早' }), record('c', { seq: 5 })],
      removed: ['x'],
      viewer: { user_id: 7, sees_all: false },
    })
    expect(state.byId.get('a')?.last_message).toBe('最新')
    expect([...state.byId.keys()].sort()).toEqual(['a', 'c'])
    expect(state.cursor).toBe(6)
  })

  it('orders the queue by waiting time, then newest activity, then newest closed', () => {
    const state = emptyListState()
    applyChanges(state, {
      cursor: 1,
      full: true,
      items: [
        record('closed-old', { status: 'closed', closed_at: '2026-05-01T09:00:00' }),
        record('active', { status: 'active', last_message_at: '2026-05-01T08:00:00' }),
        record('late', { transferred_at: '2026-05-01T08:05:00' }),
        record('closed-new', { status: 'closed', closed_at: '2026-05-01T10:00:00' }),
        record('early', { transferred_at: '2026-05-01T08:01:00' }),
      ],
      removed: [],
      viewer: { user_id: 7, sees_all: false },
    })
    expect(orderedList(state).map((item) => item.session_id)).toEqual([
      'early',
      'late',
      'active',
      'closed-new',
      'closed-old',
    ])
  })
})

describe('merging messages into the open conversation', () => {
  const m = (id: number | undefined, content: string, client?: string): ChatMessageRecord => ({
    id,
    sender: 'customer',
    content,
    client_msg_id: client,
  })

  it.each<[string, ChatMessageRecord[], ChatMessageRecord[], string[]]>([
    ['appends a new message', [m(1, 'a')], [m(2, 'b')], ['a', 'b']],
    ['skips a message already shown', [m(1, 'a'), m(2, 'b')], [m(2, 'b')], ['a', 'b']],
    ['puts a late message in id order', [m(1, 'a'), m(3, 'c')], [m(2, 'b')], ['a', 'b', 'c']],
    [
      'stores an own message in place of its sending copy',
      [m(1, 'a'), m(undefined, '发送中', 'k1')],
      [m(2, '发送中', 'k1')],
      ['a', '发送中'],
    ],
    [
      'keeps own messages still being sent last',
      [m(1, 'a'), m(undefined, '我的', 'k1')],
      [m(2, '客户')],
      ['a', '客户', '我的'],
    ],
  ])('%s', (_name, shown, incoming, contents) => {
    const merged = mergeMessages(shown, incoming)
    expect(merged.map((item) => item.content)).toEqual(contents)
  })

  it('answers the same array when nothing changed', () => {
    const shown = [m(1, 'a')]
    expect(mergeMessages(shown, [m(1, 'a')])).toBe(shown)
  })

  it('marks the own message as stored', () => {
    const merged = mergeMessages([m(undefined, 'x', 'k1')], [m(5, 'x', 'k1')])
    expect(merged[0].id).toBe(5)
  })
})
