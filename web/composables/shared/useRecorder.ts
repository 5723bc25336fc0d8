import { ref, type Ref } from 'vue'

/** Outcome of asking to start a recording. */
export type RecorderStart =
  { state: 'started' } | { state: 'unsupported' } | { state: 'denied'; error: unknown }

/** What a finished recording hands over: null when no audio arrived. */
export type RecordingDone = (recording: Blob | null, seconds: number) => void | Promise<void>

export interface Recorder {
  recording: Ref<boolean>
  /** Whole seconds since the recording started. */
  seconds: Ref<number>
  start(): Promise<RecorderStart>
  stop(): void
  /** Stops without handing anything over (the page is being left). */
  discard(): void
}

/**
 * Microphone recording with the platform's media recorder: keeps every non-empty chunk,
 * counts seconds while it runs, and releases the microphone when it stops.
 */
export function useRecorder(onDone: RecordingDone): Recorder {
  const recording = ref(false)
  const seconds = ref(0)
  let recorder: MediaRecorder | null = null
  let stream: MediaStream | null = null
  let ticker: ReturnType<typeof setInterval> | undefined
  let discarded = false

  function release(): void {
    if (ticker !== undefined) clearInterval(ticker)
    ticker = undefined
    stream?.getTracks().forEach((track) => track.stop())
    stream = null
    recorder = null
    recording.value = false
  }

  async function start(): Promise<RecorderStart> {
    if (recording.value) return { state: 'started' }
    const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices
    if (!devices?.getUserMedia || typeof MediaRecorder === 'undefined') {
      return { state: 'unsupported' }
    }
    try {
      stream = await devices.getUserMedia({ audio: true })
    } catch (error) {
      return { state: 'denied', error }
    }
    const chunks: Blob[] = []
    const active = new MediaRecorder(stream)
    recorder = active
    discarded = false
    active.ondataavailable = (event: BlobEvent) => {
      if (event.data && event.data.size > 0) chunks.push(event.data)
    }
    active.onstop = () => {
      const elapsed = seconds.value
      const type = active.mimeType || chunks[0]?.type || 'audio/webm'
      release()
      if (discarded) return
      void onDone(chunks.length ? new Blob(chunks, { type }) : null, elapsed)
    }
    active.start()
    recording.value = true
    seconds.value = 0
    ticker = setInterval(() => {
      seconds.value += 1
    }, 1000)
    return { state: 'started' }
  }

  function stop(): void {
    if (recorder && recorder.state !== 'inactive') recorder.stop()
    else release()
  }

  function discard(): void {
    discarded = true
    stop()
  }

  return { recording, seconds, start, stop, discard }
}

function twoDigits(value: number): string {
  return String(value).padStart(2, '0')
}

/** Length label of a voice message: 7 s → "0:07", 75 s → "1:15". */
export function recordingLabel(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(totalSeconds))
  return Math.floor(whole / 60) + ':' + twoDigits(whole % 60)
}
