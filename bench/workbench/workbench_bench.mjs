// The agent workbench as a user with a busy queue meets it, in headless Chromium at 1440×900:
// 1,000 queued conversations and one held conversation with a 2,000-message history. Prints
// each figure beside its aim; exits non-zero only when the run itself fails.
//   node bench/workbench/workbench_bench.mjs [build folder] [front-end folder]
//     (default: build, and the build folder's web-dist)
//   WORKBENCH_RUNS=<n>   repetitions of each timed step (default 3; the median is printed)
//
// Main-thread tasks are read from a Chromium performance trace (every task of the page's main
// thread, also the ones below the 50 ms a `longtask` entry needs); the page's own `longtask`
// observer is printed beside them as a cross-check.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { cpus, loadavg, tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
// The end-to-end tests' packages carry playwright-core; Chromium is Debian's.
const require = createRequire(join(repo, 'tests/e2e/package.json'))
const { chromium } = require('playwright-core')

const build = resolve(process.argv[2] ?? join(repo, 'build'))
const serverBinary = join(build, 'server', 'yanchu-server')
const webRoot = resolve(process.argv[3] ?? join(build, 'web-dist'))
const RUNS = Math.max(1, Number(process.env.WORKBENCH_RUNS ?? 3))
const QUEUED = 1000
const HISTORY = 2000
const AGENT = { username: 'wbbench', password: 'wbbench-123', nickname: '压测坐席' }

// ---------------------------------------------------------------- the service

function startService() {
  for (const path of [serverBinary, join(webRoot, 'index.html')]) {
    if (!existsSync(path)) throw new Error(`missing ${path}: build yanchu-server and web_dist`)
  }
  const dataDir = mkdtempSync(join(tmpdir(), 'yanchu-wbbench-'))
  const child = spawn(
    serverBinary,
    ['--port', '0', '--data-dir', dataDir, '--demo', '--web-root', webRoot,
      '--unlimited-address', '127.0.0.1'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  )
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      await exited
    }
    rmSync(dataDir, { recursive: true, force: true })
  }
  const listening = new Promise((resolvePromise, reject) => {
    let seen = ''
    const timer = setTimeout(() => reject(new Error('yanchu-server did not start in time')), 60_000)
    child.stdout.on('data', (chunk) => {
      seen += chunk.toString()
      const match = /listening on (http:\/\/\S+)/.exec(seen)
      if (match) {
        clearTimeout(timer)
        resolvePromise(match[1])
      }
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`yanchu-server exited with ${code} before it listened`))
    })
  })
  return { listening, stop }
}

async function api(base, method, path, token, body) {
  const answer = await fetch(base + '/api' + path, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: 'Bearer ' + token } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await answer.text()
  if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${text.slice(0, 200)}`)
  return text ? JSON.parse(text) : {}
}

// ---------------------------------------------------------------- seeding

// Visitors run inside a page of the service's origin: they start a chat, open its socket and
// ask for a human, as the chat page does, then write one of `messages` (when given). Answers
// the conversations' ids.
async function seedVisitors(page, base, count, messages) {
  return page.evaluate(
    async ({ base, count, messages }) => {
      const wsBase = base.replace(/^http/, 'ws')
      function frameOf(ws, type) {
        return new Promise((resolveFrame, reject) => {
          const timer = setTimeout(() => reject(new Error('no ' + type + ' frame')), 20_000)
          ws.addEventListener('message', function listen(event) {
            const frame = JSON.parse(event.data)
            if (frame.type === 'error') {
              clearTimeout(timer)
              reject(new Error('the service refused: ' + frame.detail))
            }
            if (frame.type !== type) return
            clearTimeout(timer)
            ws.removeEventListener('message', listen)
            resolveFrame(frame)
          })
        })
      }
      async function oneVisitor(i) {
        const answer = await fetch('/api/chat/session', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            source: base + '/chat?channel=demo-web',
            customer_phone: '',
            lang: 'zh',
            client_id: 'wbbench-visitor-' + i,
            session_id: '',
          }),
        })
        if (!answer.ok) throw new Error('chat session: ' + answer.status)
        const { session_id: id } = await answer.json()
        const ws = new WebSocket(wsBase + '/api/ws/chat/' + encodeURIComponent(id))
        await new Promise((ok, fail) => {
          ws.onopen = ok
          ws.onerror = () => fail(new Error('visitor socket'))
        })
        const queued = frameOf(ws, 'transfer_result')
        ws.send(JSON.stringify({ type: 'transfer' }))
        await queued
        if (messages) {
          const echo = frameOf(ws, 'message')
          ws.send(JSON.stringify({ type: 'message', content: messages[i % messages.length] }))
          await echo
        }
        ws.close()
        return id
      }
      const ids = new Array(count)
      let next = 0
      async function worker() {
        while (next < count) {
          const i = next++
          ids[i] = await oneVisitor(i)
        }
      }
      await Promise.all(Array.from({ length: 4 }, worker))
      return ids
    },
    { base, count, messages },
  )
}

const QUESTIONS = [
  '在吗？我想问一下我的订单为什么还没有发货',
  '你好，退款申请提交三天了还没到账',
  '优惠券用不了，提示不满足条件',
  '请帮我查一下物流，单号在订单里',
  '想开发票，抬头怎么填写？',
  '商品尺码不合适，可以换货吗？',
  '人工客服，谢谢',
]

const PHRASES = [
  '你好，我想问一下订单什么时候发货？',
  '好的，谢谢。',
  '收到的商品有一点划痕，外包装也压坏了，请问可以换一个新的吗？我这边已经拍了照片。',
  '请问退款多久到账？',
  '我昨天下单的，地址填错了，能帮我改一下收货地址吗？新的地址是杭州市西湖区文三路 100 号。',
  '在吗？',
]

// One visitor talks with the agent: `count` messages, turn about, over the visitor's socket
// and the agent's reply route.
async function seedHistory(page, base, token, sessionId, count) {
  const visitorTexts = []
  for (let i = 0; i < count; i += 2) visitorTexts.push(`#${i + 1} ${PHRASES[i % PHRASES.length]}`)
  const visitorDone = page.evaluate(
    async ({ base, sessionId, texts }) => {
      const ws = new WebSocket(base.replace(/^http/, 'ws') + '/api/ws/chat/' + sessionId)
      await new Promise((ok, fail) => {
        ws.onopen = ok
        ws.onerror = () => fail(new Error('visitor socket'))
      })
      let echoed = 0
      const all = new Promise((done) => {
        ws.addEventListener('message', (event) => {
          const frame = JSON.parse(event.data)
          if (frame.type === 'message' && frame.echo && ++echoed === texts.length) done()
        })
      })
      for (const [i, content] of texts.entries()) {
        ws.send(JSON.stringify({ type: 'message', content, client_msg_id: 'wbbench-h-' + i }))
      }
      await all
      ws.close()
    },
    { base, sessionId, texts: visitorTexts },
  )
  const agentTexts = []
  for (let i = 1; i < count; i += 2) agentTexts.push(`#${i + 1} ${PHRASES[(i + 3) % PHRASES.length]}`)
  let next = 0
  async function worker() {
    while (next < agentTexts.length) {
      const i = next++
      await api(base, 'POST', '/agent/message', token, {
        session_id: sessionId,
        content: agentTexts[i],
        media_type: '',
        client_msg_id: 'wbbench-a-' + i,
      })
    }
  }
  await Promise.all([visitorDone, ...Array.from({ length: 4 }, worker)])
}

// ---------------------------------------------------------------- measuring

// Probes in the page: `longtask` entries, and marks the trace can find.
function installProbes() {
  window.__wbLongTasks = []
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__wbLongTasks.push(entry.duration)
    }).observe({ type: 'longtask', buffered: true })
  } catch {
    // no longtask support: the trace still has every task
  }
}

async function longTasksSince(page, from) {
  return page.evaluate((from) => window.__wbLongTasks.slice(from), from)
}

async function longTaskCount(page) {
  return page.evaluate(() => window.__wbLongTasks.length)
}

// A trace mark after the next painted frame.
async function markAfterPaint(page, name) {
  await page.evaluate(
    (name) =>
      new Promise((done) =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            console.timeStamp(name)
            done()
          }, 0),
        ),
      ),
    name,
  )
}

// WORKBENCH_PROFILE=<folder>: a JavaScript CPU profile of the first load, for the
// performance panel or any .cpuprofile reader.
async function startProfile(page) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  await cdp.send('Profiler.start')
  return {
    async stop(path) {
      const { profile } = await cdp.send('Profiler.stop')
      writeFileSync(path, JSON.stringify(profile))
      await cdp.detach()
    },
  }
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute']

async function traced(browser, page, action) {
  await browser.startTracing(page, { categories: TRACE_CATEGORIES })
  try {
    await action()
  } finally {
    const buffer = await browser.stopTracing()
    traced.last = JSON.parse(buffer.toString()).traceEvents ?? []
    // WORKBENCH_TRACE=<folder> keeps every trace, to open in Chromium's performance panel.
    if (process.env.WORKBENCH_TRACE) {
      traced.count = (traced.count ?? 0) + 1
      writeFileSync(join(process.env.WORKBENCH_TRACE, `trace-${traced.count}.json`), buffer)
    }
  }
  return traced.last
}

// The page's main-thread tasks and its marks, from trace events. The page's renderer is the
// one that wrote the `wb-` marks (Chromium's own pages run renderers too). A task counts its
// main-thread CPU time (`cpu`) and its wall time (`wall`): on a machine busy with other work
// the wall time also holds the time the thread waited for a core.
function readTrace(events) {
  const mainThreads = new Set()
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain') {
      mainThreads.add(e.pid + ':' + e.tid)
    }
  }
  const pagePids = new Set()
  const marks = new Map()
  for (const e of events) {
    const message = e.name === 'TimeStamp' ? e.args?.data?.message : undefined
    if (typeof message === 'string' && message.startsWith('wb-')) {
      marks.set(message, e.ts)
      pagePids.add(e.pid)
    }
  }
  if (!pagePids.size) throw new Error('the page wrote no marks into the trace')
  const tasks = []
  for (const e of events) {
    if (!pagePids.has(e.pid) || !mainThreads.has(e.pid + ':' + e.tid)) continue
    if (e.ph === 'X' && e.name === 'RunTask') {
      const wall = (e.dur ?? 0) / 1000
      tasks.push({ ts: e.ts, end: e.ts + (e.dur ?? 0), wall, cpu: (e.tdur ?? e.dur ?? 0) / 1000 })
    }
  }
  return { tasks, marks }
}

/** The longest task between two trace times: its CPU time and the longest wall time. */
function longest(tasks, from = -Infinity, to = Infinity) {
  const most = { cpu: 0, wall: 0 }
  for (const t of tasks) {
    if (t.end <= from || t.ts >= to) continue
    most.cpu = Math.max(most.cpu, t.cpu)
    most.wall = Math.max(most.wall, t.wall)
  }
  return most
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor((sorted.length - 1) / 2)]
}

const rows = []
// `values` holds one figure per run; tasks are `{ cpu, wall }` and are judged by their CPU time.
function report(what, values, unit, aim, reached) {
  const ms = (v) => v.toFixed(1) + ' ms'
  let figure
  let judged
  if (unit === 'task') {
    const cpu = values.map((v) => v.cpu)
    judged = median(cpu)
    figure = `${ms(judged)} CPU`
    if (values.length > 1) figure += ` (worst ${ms(Math.max(...cpu))})`
    figure += `, wall ${ms(median(values.map((v) => v.wall)))}`
  } else {
    const shown = (v) => (unit === 'ms' ? ms(v) : unit === 'B' ? v + ' B' : String(v))
    judged = median(values)
    figure = shown(judged)
    if (values.length > 1) figure += ` (worst ${shown(Math.max(...values))})`
  }
  rows.push({ what, figure, aim, mark: reached === null ? '' : reached(judged) ? 'reached' : 'MISSED' })
}

function printRows() {
  const w1 = Math.max(...rows.map((r) => r.what.length))
  const w2 = Math.max(...rows.map((r) => r.figure.length))
  for (const r of rows) {
    console.log(`  ${r.what.padEnd(w1)}  ${r.figure.padEnd(w2)}  aim ${r.aim}  ${r.mark}`)
  }
}

const activeTab = (page) => page.getByRole('tab', { name: '进行中' })
const rowOf = (page, name) => page.locator('.conversation', { hasText: name }).first()

// Waits inside the page, with a mutation observer, until `selector` matches an element whose
// text holds `text`. Used while a trace runs: Playwright's own locators would add their
// polling to the page's main thread.
async function inPage(page, selector, text) {
  await page.evaluate(
    ({ selector, text }) =>
      new Promise((done, fail) => {
        const found = () =>
          [...document.querySelectorAll(selector)].some((el) => el.textContent.includes(text))
        if (found()) return done()
        const timer = setTimeout(() => fail(new Error(`no ${selector} with ${text}`)), 30_000)
        const observer = new MutationObserver(() => {
          if (!found()) return
          observer.disconnect()
          clearTimeout(timer)
          done()
        })
        observer.observe(document, { childList: true, subtree: true, characterData: true })
      }),
    { selector, text },
  )
}

async function listPainted(page) {
  await inPage(page, '[role="tab"]', `排队中 (${QUEUED})`)
  await inPage(page, '.conversation', '')
}

/** The middle of the element, for a click or a wheel that goes through no locator. */
async function centreOf(locator) {
  const box = await locator.boundingBox()
  if (!box) throw new Error('the element is not on screen')
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 }
}

// ---------------------------------------------------------------- the run

async function main() {
  const service = startService()
  let browser
  try {
    const base = await service.listening
    const [load] = loadavg()
    console.log(`  load average ${load.toFixed(2)} on ${cpus().length} cores`)
    process.stdout.write(`  service ${base}; seeding ${QUEUED} queued conversations`)
    const admin = await api(base, 'POST', '/login', null, { username: 'admin', password: 'admin123' })
    await api(base, 'POST', '/admin/agents', admin.token, AGENT)
    const agent = await api(base, 'POST', '/login', null, {
      username: AGENT.username,
      password: AGENT.password,
    })

    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    })
    const seedContext = await browser.newContext()
    const seeder = await seedContext.newPage()
    await seeder.goto(base + '/index.html')
    let started = Date.now()
    // The held ones first, so the queue holds exactly the 1,000.
    const [longId, shortId] = await seedVisitors(seeder, base, 2, null)
    for (const id of [longId, shortId]) {
      await api(base, 'POST', '/agent/accept', agent.token, { session_id: id })
    }
    // Each queued visitor asks for a human, then writes what they want while they wait.
    const queued = await seedVisitors(seeder, base, QUEUED, QUESTIONS)
    process.stdout.write(` (${((Date.now() - started) / 1000).toFixed(1)} s)`)
    started = Date.now()
    await seedHistory(seeder, base, agent.token, longId, HISTORY)
    await seedHistory(seeder, base, agent.token, shortId, 6)
    console.log(`, a ${HISTORY}-message history (${((Date.now() - started) / 1000).toFixed(1)} s)`)
    const sessions = await api(base, 'GET', '/agent/sessions', agent.token)
    const nameOf = (id) => sessions.find((s) => s.session_id === id)?.customer_name
    const longName = nameOf(longId)
    const shortName = nameOf(shortId)
    if (!longName || !shortName) throw new Error('the held conversations are not in the list')
    const lastLongText = `#${HISTORY} ${PHRASES[(HISTORY - 1 + 3) % PHRASES.length]}`

    const context = await browser.newContext({
      viewport: { width: 1440, height: 900 },
      locale: 'zh-CN',
    })
    await context.addInitScript(installProbes)
    const page = await context.newPage()
    const frames = []
    page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(String(f.payload))))
    const pollBytes = []
    page.on('requestfinished', async (request) => {
      if (!/\/api\/agent\/sessions\?since=/.test(request.url())) return
      const sizes = await request.sizes().catch(() => null)
      if (sizes) pollBytes.push({ at: Date.now(), since: new URL(request.url()).searchParams.get('since'),
        bytes: sizes.responseBodySize + sizes.responseHeadersSize })
    })
    await page.goto(base + '/agent/login')
    await page.getByPlaceholder('账号').fill(AGENT.username)
    await page.getByPlaceholder('密码').fill(AGENT.password)
    await page.getByRole('button', { name: '登 录' }).click()
    await page.waitForURL(/\/agent$/)
    await listPainted(page)

    // First paint: the page loads with 1,000 queued conversations; then the reader scrolls.
    const firstPaint = []
    const afterPaint = []
    const firstLongTasks = []
    const domCounts = []
    // Each run opens the workbench in a fresh browser context that is already signed in.
    const signedIn = await context.storageState()
    let listCentre = null
    for (let run = 0; run < RUNS; run += 1) {
      const fresh = await browser.newContext({
        viewport: { width: 1440, height: 900 },
        locale: 'zh-CN',
        storageState: signedIn,
      })
      await fresh.addInitScript(installProbes)
      const view = await fresh.newPage()
      // The list's place on screen, from a first load outside the trace.
      if (!listCentre) {
        await view.goto(base + '/agent')
        await listPainted(view)
        listCentre = await centreOf(view.getByRole('list', { name: '会话列表' }))
      }
      // A small page of the same site first, so the workbench loads in the renderer traced.
      await view.goto(base + '/favicon.ico')
      const profile = process.env.WORKBENCH_PROFILE && run === 0 ? await startProfile(view) : null
      const events = await traced(browser, view, async () => {
        await view.goto(base + '/agent')
        await listPainted(view)
        await markAfterPaint(view, 'wb-painted')
        await view.waitForTimeout(1000)
        await view.mouse.move(listCentre.x, listCentre.y)
        for (let i = 0; i < 10; i += 1) {
          await view.mouse.wheel(0, 600)
          await view.waitForTimeout(100)
        }
        await markAfterPaint(view, 'wb-scrolled')
      })
      if (profile) await profile.stop(join(process.env.WORKBENCH_PROFILE, 'first-paint.cpuprofile'))
      const { tasks, marks } = readTrace(events)
      const painted = marks.get('wb-painted')
      if (painted === undefined) throw new Error('the paint mark is missing from the trace')
      firstPaint.push(longest(tasks, -Infinity, painted))
      afterPaint.push(longest(tasks, painted, marks.get('wb-scrolled')))
      firstLongTasks.push(Math.max(0, ...(await longTasksSince(view, 0))))
      await view.mouse.wheel(0, -100000)
      await view.waitForTimeout(300)
      domCounts.push(await view.evaluate(() => document.getElementsByTagName('*').length))
      await fresh.close()
    }
    report('longest task, list at first paint', firstPaint, 'task', '≤ 50 ms', (v) => v <= 50)
    report('longest task after first paint (settle, scroll)', afterPaint, 'task', '≤ 16 ms', (v) => v <= 16)
    report('  (page longtask entries, first paint)', firstLongTasks, 'ms', '(only tasks ≥ 50 ms, wall)', null)
    report('DOM elements, 1,000 conversations', domCounts, '', 'a screenful, a few hundred', (v) => v <= 600)

    // Polls with nothing changed: the page's 5-second poll, twice per run.
    const pollTasks = []
    for (let run = 0; run < RUNS; run += 1) {
      const before = pollBytes.length
      const events = await traced(browser, page, async () => {
        const deadline = Date.now() + 15_000
        while (pollBytes.length < before + 1 && Date.now() < deadline) await page.waitForTimeout(100)
        await page.waitForTimeout(300)
        await markAfterPaint(page, 'wb-polled')
      })
      pollTasks.push(longest(readTrace(events).tasks))
    }
    const idleBytes = pollBytes.filter((p) => p.since !== '0').map((p) => p.bytes)
    report('longest task per 5-second poll', pollTasks, 'task', '≤ 16 ms', (v) => v <= 16)
    report('bytes per poll, nothing changed', idleBytes.length ? idleBytes : [0], 'B',
      'only what changed', (v) => v < 2048)

    // Live events: a visitor writes into a queued conversation.
    const visitorPage = await seedContext.newPage()
    await visitorPage.goto(base + '/index.html')
    async function visitorSays(sessionId, text) {
      await visitorPage.evaluate(
        async ({ base, sessionId, text }) => {
          const ws = new WebSocket(base.replace(/^http/, 'ws') + '/api/ws/chat/' + sessionId)
          await new Promise((ok) => (ws.onopen = ok))
          const echo = new Promise((ok) =>
            ws.addEventListener('message', (e) => JSON.parse(e.data).echo && ok()),
          )
          ws.send(JSON.stringify({ type: 'message', content: text }))
          await echo
          ws.close()
        },
        { base, sessionId, text },
      )
    }
    async function liveEvent(sessionId, text, seen) {
      const events = await traced(browser, page, async () => {
        const from = frames.length
        await visitorSays(sessionId, text)
        const deadline = Date.now() + 10_000
        while (!frames.slice(from).some((f) => f.includes(text)) && Date.now() < deadline) {
          await page.waitForTimeout(20)
        }
        if (seen) await seen()
        await page.waitForTimeout(400)
        await markAfterPaint(page, 'wb-live')
      })
      return longest(readTrace(events).tasks)
    }
    const queuedEvent = []
    for (let run = 0; run < RUNS; run += 1) {
      queuedEvent.push(await liveEvent(queued[100 + run], `排队中的客户第 ${run + 1} 次留言`))
    }
    const pollAfterChange = pollBytes.length
    const changedDeadline = Date.now() + 12_000
    while (pollBytes.length === pollAfterChange && Date.now() < changedDeadline) await page.waitForTimeout(100)
    const changedBytes = pollBytes.slice(pollAfterChange, pollAfterChange + 1).map((p) => p.bytes)

    // Opening the long conversation: click to painted.
    await activeTab(page).click()
    await rowOf(page, shortName).waitFor()
    const openTimes = []
    const openTasks = []
    for (let run = 0; run < RUNS; run += 1) {
      await rowOf(page, shortName).click()
      await page.locator('.chat-title', { hasText: shortName }).waitFor()
      await page.waitForTimeout(500)
      await page.evaluate((last) => {
        window.__wbOpened = new Promise((done) => {
          let clickedAt = 0
          document.addEventListener('click', () => (clickedAt = performance.now()), {
            capture: true,
            once: true,
          })
          const seen = () =>
            [...document.querySelectorAll('[role="log"] .bubble')].some((el) =>
              el.textContent.includes(last),
            )
          const observer = new MutationObserver(() => {
            if (!clickedAt || !seen()) return
            observer.disconnect()
            requestAnimationFrame(() => setTimeout(() => done(performance.now() - clickedAt), 0))
          })
          observer.observe(document.body, { childList: true, subtree: true, characterData: true })
        })
      }, lastLongText)
      const longRow = await centreOf(rowOf(page, longName))
      const events = await traced(browser, page, async () => {
        await page.mouse.click(longRow.x, longRow.y)
        openTimes.push(await page.evaluate(() => window.__wbOpened))
        await page.waitForTimeout(500)
        await markAfterPaint(page, 'wb-opened')
      })
      openTasks.push(longest(readTrace(events).tasks))
    }
    report('open the 2,000-message conversation, click to painted', openTimes, 'ms', '≤ 100 ms', (v) => v <= 100)
    report('  longest task while opening it', openTasks, 'task', '≤ 50 ms', (v) => v <= 50)

    // A visitor writes into the open conversation.
    const openEvent = []
    for (let run = 0; run < RUNS; run += 1) {
      const text = `打开中的客户第 ${run + 1} 次留言`
      openEvent.push(
        await liveEvent(longId, text, () =>
          inPage(page, '[role="log"] .bubble', text),
        ),
      )
    }
    report('longest task per live event, queued conversation', queuedEvent, 'task', '≤ 16 ms', (v) => v <= 16)
    report('longest task per live event, open conversation', openEvent, 'task', '≤ 16 ms', (v) => v <= 16)
    report('bytes of the poll after a change', changedBytes.length ? changedBytes : [0], 'B',
      'only what changed', (v) => v < 4096)
    const domOpen = await page.evaluate(() => document.getElementsByTagName('*').length)
    report('DOM elements, long conversation open', [domOpen], '', 'a screenful, a few hundred', (v) => v <= 800)
    report('  longtask entries over the whole run', [await longTaskCount(page)], '', '(count)', null)

    printRows()
  } finally {
    await browser?.close()
    await service.stop()
  }
}

main().catch((err) => {
  console.error('workbench benchmark failed:', err?.stack ?? err)
  process.exit(1)
})
