import { describe, expect, it } from 'vitest'
import { encodeWav, resampledFrameCount, toPcm16 } from '../wav'

function ascii(view: DataView, offset: number, length: number): string {
  let text = ''
  for (let i = 0; i < length; i++) text += String.fromCharCode(view.getUint8(offset + i))
  return text
}

describe('WAV conversion', () => {
  it('writes the 44-byte PCM header for 16 kHz mono 16-bit', () => {
    const view = new DataView(encodeWav(new Float32Array([0, 0.5, -0.5])))
    expect(view.byteLength).toBe(44 + 6)
    expect(ascii(view, 0, 4)).toBe('RIFF')
    expect(view.getUint32(4, true)).toBe(36 + 6)
    expect(ascii(view, 8, 4)).toBe('WAVE')
    expect(ascii(view, 12, 4)).toBe('fmt ')
    expect(view.getUint32(16, true)).toBe(16)
    expect(view.getUint16(20, true)).toBe(1)
    expect(view.getUint16(22, true)).toBe(1)
    expect(view.getUint32(24, true)).toBe(16000)
    expect(view.getUint32(28, true)).toBe(32000)
    expect(view.getUint16(32, true)).toBe(2)
    expect(view.getUint16(34, true)).toBe(16)
    expect(ascii(view, 36, 4)).toBe('data')
    expect(view.getUint32(40, true)).toBe(6)
  })

  it.each([
    [0, 0],
    [1, 32767],
    [-1, -32768],
    [0.5, 16383], // 16383.5, fraction dropped
    [-0.5, -16384],
    [0.00001, 0],
    [-0.00004, -1], // -1.31 truncates towards zero
    [1.7, 32767], // clamped
    [-3, -32768],
  ])('sample %f becomes %i', (sample, expected) => {
    expect(toPcm16(sample)).toBe(expected)
  })

  it('stores the converted samples little-endian after the header', () => {
    const view = new DataView(encodeWav(new Float32Array([1, -1, 2, 0.25])))
    expect([0, 1, 2, 3].map((i) => view.getInt16(44 + i * 2, true))).toEqual([
      32767, -32768, 32767, 8191,
    ])
    expect(view.getUint8(44)).toBe(0xff) // low byte of 32767 first
    expect(view.getUint8(45)).toBe(0x7f)
  })

  it.each([
    [48000, 48000, 16000],
    [44100, 44100, 16000],
    [1000, 44100, 362], // 362.8 frames, floored
    [3, 48000, 1],
    [2, 48000, 0],
  ])('%i frames at %i Hz give %i frames at 16 kHz', (frames, rate, expected) => {
    expect(resampledFrameCount(frames, rate)).toBe(expected)
  })
})
