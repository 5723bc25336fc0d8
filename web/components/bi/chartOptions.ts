/**
 * ECharts options of the BI report's charts, built from the report record. Pure functions:
 * each answers the options to draw, or null when the chart stays empty (pies and bot bars
 * without data).
 */
import type { BiReportRecord, NamedValue } from '../../api/biReport'
import { cutLabel, monthDay } from '../../composables/bi/biRange'

export const PALETTE = [
  '#2563eb',
  '#10b981',
  '#f59e0b',
  '#ef4444',
  '#8b5cf6',
  '#06b6d4',
  '#ec4899',
  '#84cc16',
]

// ECharts' option type is large; the builders stay loosely typed.
export type ChartOption = Record<string, unknown>

export const CHART_NAMES = [
  'daily',
  'heatmap',
  'forecast',
  'sources',
  'bots',
  'transfers',
  'senders',
  'ratings',
  'tickets',
  'flowStatus',
  'misses',
  'flowRanking',
] as const
export type ChartName = (typeof CHART_NAMES)[number]

function base(extra: ChartOption): ChartOption {
  return {
    color: PALETTE,
    tooltip: { trigger: 'axis' },
    grid: { left: 8, right: 8, top: 30, bottom: 8, containLabel: true },
    ...extra,
  }
}

function dailyTrend(r: BiReportRecord): ChartOption {
  const d = r.daily ?? []
  const top = Math.max(
    Math.max(1, ...d.map((x) => x.messages ?? 0)),
    Math.max(1, ...d.map((x) => x.sessions ?? 0)),
  )
  return base({
    legend: { top: 0, data: ['会话数', '消息数', 'AI解决率', '转人工率'] },
    xAxis: { type: 'category', data: d.map((x) => monthDay(x.date)), axisLabel: { fontSize: 10 } },
    yAxis: [
      { type: 'value', name: '数量', max: Math.ceil(top * 1.2) },
      { type: 'value', name: '%', min: 0, max: 100, splitLine: { show: false } },
    ],
    series: [
      {
        name: '会话数',
        type: 'bar',
        barWidth: 8,
        data: d.map((x) => x.sessions),
        itemStyle: { color: '#2563eb', opacity: 0.85 },
      },
      {
        name: '消息数',
        type: 'bar',
        barWidth: 8,
        data: d.map((x) => x.messages),
        itemStyle: { color: '#06b6d4', opacity: 0.45 },
      },
      {
        name: 'AI解决率',
        type: 'line',
        smooth: true,
        yAxisIndex: 1,
        data: d.map((x) => x.ai_rate),
        itemStyle: { color: '#10b981' },
      },
      {
        name: '转人工率',
        type: 'line',
        smooth: true,
        yAxisIndex: 1,
        data: d.map((x) => x.transfer_rate),
        itemStyle: { color: '#f59e0b' },
      },
    ],
  })
}

function heatmap(r: BiReportRecord): ChartOption {
  const h = r.heatmap ?? { matrix: [], weeks: [], hours: [] }
  const cells: [number, number, number][] = []
  let top = 1
  h.matrix.forEach((row, w) =>
    row.forEach((count, hour) => {
      if (count > 0) {
        cells.push([hour, w, count])
        top = Math.max(top, count)
      }
    }),
  )
  return base({
    tooltip: {
      trigger: 'item',
      formatter: (p: { value: [number, number, number] }) =>
        `${h.weeks[p.value[1]]} ${h.hours[p.value[0]]}:00<br/>会话数 <b>${p.value[2]}</b>`,
    },
    // Room under the hour labels for the colour scale.
    grid: { left: 30, right: 10, top: 20, bottom: 40, containLabel: true },
    xAxis: {
      type: 'category',
      data: h.hours,
      splitArea: { show: true },
      axisLabel: { interval: 3, fontSize: 10 },
    },
    yAxis: {
      type: 'category',
      inverse: true,
      data: h.weeks,
      splitArea: { show: true },
      axisLabel: { fontSize: 11 },
    },
    visualMap: {
      min: 0,
      max: top,
      orient: 'horizontal',
      left: 'center',
      bottom: 0,
      calculable: false,
      inRange: { color: ['#eff6ff', '#93c5fd', '#2563eb', '#1e3a8a'] },
      textStyle: { fontSize: 10 },
    },
    series: [
      {
        type: 'heatmap',
        data: cells,
        label: { show: false },
        itemStyle: { borderColor: '#fff', borderWidth: 1 },
      },
    ],
  })
}

function forecast(r: BiReportRecord): ChartOption {
  const history = r.daily ?? []
  const f = r.forecast
  const withForecast = !!(f && f.dates?.length && f.values?.length)
  const dates = history.map((x) => monthDay(x.date))
  const past: (number | null)[] = history.map((x) => x.sessions)
  let future: (number | null)[] = []
  if (withForecast && f) {
    dates.push(...f.dates.map(monthDay))
    past.push(...f.dates.map(() => null))
    future = [...history.map(() => null), ...f.values]
  }
  const series: ChartOption[] = [
    {
      name: '历史会话数',
      type: 'line',
      smooth: true,
      symbolSize: 5,
      data: past,
      itemStyle: { color: '#2563eb' },
      lineStyle: { width: 2 },
      areaStyle: { color: 'rgba(37, 99, 235, .08)' },
    },
  ]
  if (withForecast)
    series.push({
      name: '预测会话数',
      type: 'line',
      smooth: true,
      symbolSize: 5,
      data: future,
      itemStyle: { color: '#f59e0b' },
      lineStyle: { width: 2, type: 'dashed' },
    })
  return base({
    legend: { top: 0, data: ['历史会话数', '预测会话数'] },
    xAxis: { type: 'category', data: dates, axisLabel: { fontSize: 10 } },
    yAxis: { type: 'value', minInterval: 1 },
    series,
  })
}

function pie(list: NamedValue[] | undefined, doughnut = false): ChartOption | null {
  const items = list ?? []
  if (!items.length || items.reduce((s, x) => s + (x.value || 0), 0) === 0) return null
  return {
    color: PALETTE,
    tooltip: { trigger: 'item', formatter: '{b}: {c}（{d}%）' },
    legend: { type: 'scroll', bottom: 0, textStyle: { fontSize: 11 } },
    series: [
      {
        type: 'pie',
        center: ['50%', '46%'],
        radius: doughnut ? ['38%', '68%'] : '65%',
        label: doughnut ? { show: false } : { formatter: '{b}\n{d}%', fontSize: 11 },
        data: items.map((x) => ({ name: x.name, value: x.value })),
      },
    ],
  }
}

function botBars(r: BiReportRecord): ChartOption | null {
  const bots = r.bot_dist ?? []
  if (!bots.length) return null
  const rows = [...bots].reverse()
  return base({
    tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' } },
    grid: { left: 8, right: 40, top: 10, bottom: 8, containLabel: true },
    xAxis: { type: 'value', max: Math.ceil(1.15 * Math.max(1, ...bots.map((b) => b.sessions))) },
    yAxis: { type: 'category', data: rows.map((b) => cutLabel(b.name, 10)) },
    series: [
      {
        type: 'bar',
        barWidth: 16,
        data: rows.map((b) => b.sessions),
        label: { show: true, position: 'right', fontSize: 11 },
        itemStyle: {
          borderRadius: [0, 6, 6, 0],
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 1,
            y2: 0,
            colorStops: [
              { offset: 0, color: '#8b5cf6' },
              { offset: 1, color: '#2563eb' },
            ],
          },
        },
      },
    ],
  })
}

/** The rating bars' tooltip text (line break as <br/>). */
export function ratingTooltip(label: string, count: number, total: number): string {
  const share = total > 0 ? `（${((count / total) * 100).toFixed(1)}%）` : ''
  return `${label}<br/>${count} 次${share}`
}

function ratingBars(r: BiReportRecord): ChartOption {
  const dist = r.rating_dist ?? []
  const total = dist.reduce((s, x) => s + (x.count || 0), 0)
  return base({
    tooltip: {
      trigger: 'axis',
      formatter: (ps: { name: string; value: number }[]) =>
        ratingTooltip(ps[0]?.name ?? '', ps[0]?.value ?? 0, total),
    },
    xAxis: { type: 'category', data: dist.map((x) => `${x.star} 星`) },
    yAxis: { type: 'value', minInterval: 1 },
    series: [
      {
        type: 'bar',
        barWidth: 26,
        data: dist.map((x) => x.count),
        label: { show: true, position: 'top', fontSize: 11 },
        itemStyle: {
          borderRadius: [6, 6, 0, 0],
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: '#f59e0b' },
              { offset: 1, color: '#fcd34d' },
            ],
          },
        },
      },
    ],
  })
}

function ticketRings(r: BiReportRecord): ChartOption {
  const ring = (data: NamedValue[] | undefined, x: string) => ({
    type: 'pie',
    radius: ['20%', '38%'],
    center: [x, '46%'],
    label: { show: false },
    data: (data ?? []).map((d) => ({ name: d.name, value: d.value })),
  })
  return {
    color: PALETTE,
    tooltip: { trigger: 'item', formatter: '{b}: {c}（{d}%）' },
    legend: { bottom: 0, icon: 'circle', itemWidth: 8, itemHeight: 8, textStyle: { fontSize: 10 } },
    title: [
      {
        text: '工单状态',
        left: '28%',
        top: '8%',
        textAlign: 'center',
        textStyle: { fontSize: 11, color: '#6b7280' },
      },
      {
        text: '优先级',
        left: '72%',
        top: '8%',
        textAlign: 'center',
        textStyle: { fontSize: 11, color: '#6b7280' },
      },
    ],
    series: [ring(r.ticket_status, '28%'), ring(r.ticket_priority, '72%')],
  }
}

function rankBars(names: string[], values: number[], color: string): ChartOption {
  return base({
    grid: { left: 8, right: 30, top: 10, bottom: 8, containLabel: true },
    xAxis: { type: 'value', minInterval: 1 },
    yAxis: { type: 'category', data: names.map((n) => cutLabel(n, 14)).reverse() },
    series: [
      {
        type: 'bar',
        barWidth: 14,
        data: [...values].reverse(),
        label: { show: true, position: 'right' },
        itemStyle: { color, borderRadius: [0, 6, 6, 0] },
      },
    ],
  })
}

/** The options of one chart, or null to leave it empty. */
export function chartOption(name: ChartName, r: BiReportRecord): ChartOption | null {
  switch (name) {
    case 'daily':
      return dailyTrend(r)
    case 'heatmap':
      return heatmap(r)
    case 'forecast':
      return forecast(r)
    case 'sources':
      return pie(r.sources)
    case 'bots':
      return botBars(r)
    case 'transfers':
      return pie(r.transfer_dist)
    case 'senders':
      return pie(r.sender_dist, true)
    case 'ratings':
      return ratingBars(r)
    case 'tickets':
      return ticketRings(r)
    case 'flowStatus':
      return pie(r.flow_status)
    case 'misses': {
      const m = r.top_misses ?? []
      return rankBars(
        m.map((x) => x.question),
        m.map((x) => x.count),
        '#ef4444',
      )
    }
    case 'flowRanking': {
      const f = (r.flow_ranking ?? []).slice(0, 10)
      return rankBars(
        f.map((x) => x.name),
        f.map((x) => x.value),
        '#84cc16',
      )
    }
  }
}
