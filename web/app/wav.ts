/**
 * Recordings travel as 16 kHz mono 16-bit PCM WAV: the speech recogniser and the agents'
 * players all accept it, whatever container the browser's media recorder produced.
 */

export const WAV_SAMPLE_RATE = 16000
const HEADER_BYTES = 44

/** Frames of the 16 kHz rendering of `frames` decoded at `sampleRate` (fractions dropped). */
export function resampledFrameCount(frames: number, sampleRate: number): number {
  return Math.floor((frames * WAV_SAMPLE_RATE) / sampleRate)
}

/** One sample in [-1, 1] as a signed 16-bit integer; out-of-range input is clamped first. */
export function toPcm16(sample: number): number {
  const clamped = Math.max(-1, Math.min(1, sample))
  return Math.trunc(clamped < 0 ? clamped * 32768 : clamped * 32767)
}

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i))
}

/** A complete WAV file (44-byte header, little-endian samples) for mono samples at 16 kHz. */
export function encodeWav(samples: Float32Array): ArrayBuffer {
  const dataBytes = samples.length * 2
  const buffer = new ArrayBuffer(HEADER_BYTES + dataBytes)
  const view = new DataView(buffer)
  writeAscii(view, 0, 'RIFF')
  view.setUint32(4, 36 + dataBytes, true)
  writeAscii(view, 8, 'WAVE')
  writeAscii(view, 12, 'fmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, 1, true) // PCM
  view.setUint16(22, 1, true) // mono
  view.setUint32(24, WAV_SAMPLE_RATE, true)
  view.setUint32(28, WAV_SAMPLE_RATE * 2, true) // byte rate
  view.setUint16(32, 2, true) // block align
  view.setUint16(34, 16, true) // bits per sample
  writeAscii(view, 36, 'data')
  view.setUint32(40, dataBytes, true)
  for (let i = 0; i < samples.length; i++) {
    view.setInt16(HEADER_BYTES + i * 2, toPcm16(samples[i]), true)
  }
  return buffer
}

type AudioContextClass = typeof AudioContext

function audioContextClass(): AudioContextClass | undefined {
  const scope = window as unknown as { webkitAudioContext?: AudioContextClass }
  return window.AudioContext ?? scope.webkitAudioContext
}

/**
 * Decodes a recording with the platform's audio decoder and renders it, mixed down to one
 * channel, at 16 kHz; answers the WAV file's bytes as a Blob of type audio/wav.
 */
export async function recordingToWav(recording: Blob): Promise<Blob> {
  const Context = audioContextClass()
  if (!Context || typeof OfflineAudioContext === 'undefined') {
    throw new Error('当前浏览器不支持音频转换')
  }
  const decoder = new Context()
  let decoded: AudioBuffer
  try {
    decoded = await decoder.decodeAudioData(await recording.arrayBuffer())
  } finally {
    void decoder.close().catch(() => undefined)
  }
  const frames = Math.max(1, resampledFrameCount(decoded.length, decoded.sampleRate))
  const offline = new OfflineAudioContext(1, frames, WAV_SAMPLE_RATE)
  const source = offline.createBufferSource()
  source.buffer = decoded
  source.connect(offline.destination)
  source.start()
  const rendered = await offline.startRendering()
  return new Blob([encodeWav(rendered.getChannelData(0))], { type: 'audio/wav' })
}
