/**
 * The id a page gives a message it sends, so that the service stores a retried send once:
 * 16 random bytes as hex (crypto.randomUUID needs a secure context, which a plain-http
 * deployment is not).
 */
export function newClientMessageId(): string {
  const bytes = new Uint8Array(16)
  crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

/** How an outgoing message stands; absent once the service stored it. */
export type SendState = 'sending' | 'failed'
