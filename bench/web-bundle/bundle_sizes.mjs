// Brotli size of every chunk of a built front end, and what the sign-in routes load: the
// document's entry with everything it imports, plus the page's own chunk with its imports
// and style sheets. Prints each figure beside its aim.
//   node bench/web-bundle/bundle_sizes.mjs [dist folder]     (default build/web-dist)
import { kb, openBuild } from './chunks.mjs'

const build = openBuild(process.argv[2] ?? 'build/web-dist')
const ROUTE_AIM_KB = 45
const CHUNK_AIM_KB = 30

const size = new Map(build.files.map((f) => [f, build.brotli(f)]))

let worst = 0
console.log('chunk                                   brotli KB')
for (const [file, bytes] of [...size].sort((a, b) => b[1] - a[1])) {
  // The charting library loads with the BI page alone; bi_chunks.mjs measures it.
  if (!file.startsWith('echarts-')) worst = Math.max(worst, bytes)
  if (bytes >= 1024) console.log(file.padEnd(40) + kb(bytes).padStart(8))
}
console.log(`largest chunk ${kb(worst)} KB (aim <= ${CHUNK_AIM_KB} KB)`)

let fails = worst > CHUNK_AIM_KB * 1024 ? 1 : 0
for (const page of ['AdminLogin', 'AgentLogin']) {
  const loaded = build.routeLoads(page)
  const total = [...loaded].reduce((sum, f) => sum + size.get(f), 0)
  if (total > ROUTE_AIM_KB * 1024) fails += 1
  if (process.env.VERBOSE) console.log([...loaded].map((f) => f + " " + kb(size.get(f))).join("\n"))
  console.log(`${page} route loads ${kb(total)} KB brotli in ${loaded.size} files (aim <= ${ROUTE_AIM_KB} KB)`)
}
process.exitCode = fails ? 1 : 0
