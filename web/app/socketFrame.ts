/** A WebSocket frame as a JSON object, or null for anything else (text that is not JSON, arrays, scalars). */
export function parseSocketFrame(data: unknown): Record<string, unknown> | null {
  let frame: unknown
  try {
    frame = JSON.parse(String(data))
  } catch {
    return null
  }
  return frame && typeof frame === 'object' ? (frame as Record<string, unknown>) : null
}
