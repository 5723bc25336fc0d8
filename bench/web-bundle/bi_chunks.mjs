// The BI page's own chunks (its page chunk, the charting library and anything else only it
// loads), their Brotli sizes, and proof that the sign-in and workbench routes load none of
// them: each route's closure (the document's entry plus the page chunk and their static
// imports) is checked against the BI chunks.
//   node bench/web-bundle/bi_chunks.mjs [dist folder]     (default build/web-dist)
import { kb, openBuild } from './chunks.mjs'

const build = openBuild(process.argv[2] ?? 'build/web-dist')

const others = build.files
  .filter((f) => /^[A-Z]/.test(f) && !f.startsWith('BIReport-'))
  .map((f) => f.split('-')[0])
const loadedElsewhere = new Set([...new Set(others)].flatMap((p) => [...build.routeLoads(p)]))
const biOnly = [...build.routeLoads('BIReport')].filter((f) => !loadedElsewhere.has(f))

let total = 0
console.log('BI page chunk                           brotli KB')
for (const f of biOnly.sort()) {
  const size = build.brotli(f)
  total += size
  console.log(f.padEnd(40) + kb(size).padStart(8))
}
console.log(`BI page's own chunks: ${kb(total)} KB brotli in ${biOnly.length} files`)

let fails = biOnly.some((f) => f.startsWith('echarts-')) ? 0 : 1
if (fails) console.log('the charting library is not in a chunk of the BI page alone')
for (const page of ['AdminLogin', 'AgentLogin', 'Workbench']) {
  const leaked = [...build.routeLoads(page)].filter((f) => biOnly.includes(f) || f.startsWith('echarts-'))
  if (leaked.length) fails += 1
  console.log(`${page} route loads ${leaked.length} BI chunks${leaked.length ? ': ' + leaked.join(', ') : ''}`)
}
process.exitCode = fails ? 1 : 0
