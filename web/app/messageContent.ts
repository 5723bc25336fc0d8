/**
 * How a chat message's body is shown, shared by the workbench and the visitor chat page.
 * Nothing here produces HTML: text is split into plain pieces and link pieces that the
 * template renders as text nodes and `<a>` elements, so no message content or address can
 * add markup, script or style to the page.
 */

export type MediaKind = 'image' | 'video' | 'audio' | 'file' | 'link'

const MEDIA_KINDS: readonly string[] = ['image', 'video', 'audio', 'file', 'link']

/** The fields of a chat message that decide how it looks. */
export interface MessageContentSource {
  content?: string | null
  media_type?: string | null
  media_url?: string | null
  file_name?: string | null
}

export type TextPiece = { text: string; href?: undefined } | { text: string; href: string }

export type MessageView =
  | { kind: 'text'; pieces: TextPiece[] }
  | { kind: 'image' | 'video' | 'audio'; url: string; caption: string }
  | { kind: 'file'; url: string; label: string; downloadName: string; caption: string }
  | { kind: 'link'; url: string; title: string }

/** Which page shows the message: the captions under media differ between the two. */
export type MessageVariant = 'workbench' | 'chat'

// URL parsers drop tabs and line breaks anywhere and C0 controls and spaces at either end,
// so "java\tscript:" and " javascript:" must be judged as the browser will read them.
function normaliseAddress(address: string): string {
  return address.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
}

/**
 * The address to use as a media source or link target, or null when its scheme is neither
 * http nor https. An address without a scheme (relative, or starting with //) is allowed.
 */
export function safeAddress(address: string | null | undefined): string | null {
  if (!address) return null
  const cleaned = normaliseAddress(address)
  if (!cleaned) return null
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(cleaned)
  if (scheme && !/^https?$/i.test(scheme[1])) return null
  return cleaned
}

const ADDRESS_IN_TEXT = /https?:\/\/[^\s<]+/g

/** Text with every http(s) address, up to the next white space or '<', as a link piece. */
export function textPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = []
  let last = 0
  for (const match of text.matchAll(ADDRESS_IN_TEXT)) {
    const start = match.index ?? 0
    if (start > last) pieces.push({ text: text.slice(last, start) })
    pieces.push({ text: match[0], href: match[0] })
    last = start + match[0].length
  }
  if (last < text.length) pieces.push({ text: text.slice(last) })
  return pieces
}

/** HTML-escapes `&`, `<`, `>`, `"` and `'` (for the few places that build markup by hand). */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

function mediaKind(type: string | null | undefined): MediaKind | null {
  return type && MEDIA_KINDS.includes(type) ? (type as MediaKind) : null
}

/** Decides what a message shows; media with a refused or missing address falls back to text. */
export function messageView(
  message: MessageContentSource,
  variant: MessageVariant = 'chat',
): MessageView {
  const content = message.content ?? ''
  const fileName = message.file_name ?? ''
  const kind = mediaKind(message.media_type)
  const url = kind ? safeAddress(message.media_url) : null
  if (!kind || url === null) return { kind: 'text', pieces: textPieces(content) }

  if (kind === 'link') return { kind, url, title: fileName || content || url }

  // The chat page puts the caption under any media unless it only repeats the file name;
  // the workbench shows it under audio only (the voice message's length label).
  let caption = ''
  if (variant === 'chat') caption = content && content !== fileName ? content : ''
  else if (kind === 'audio') caption = content

  if (kind === 'file') {
    const label = fileName || content
    return { kind, url, label, downloadName: label, caption }
  }
  return { kind, url, caption }
}

/**
 * Whether a media address is a file the service itself stored (`/uploads/` on the service's
 * origin). Anything else was chosen by whoever wrote the message, and loading it would tell
 * that party the reader's address.
 */
export function isServiceUpload(url: string, serviceOrigin: string, pageHref: string): boolean {
  try {
    const address = new URL(url, pageHref)
    const service = new URL(serviceOrigin || pageHref)
    return address.origin === service.origin && address.pathname.startsWith('/uploads/')
  } catch {
    return false
  }
}
