import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { BiReportRecord } from '../../../api/biReport'
import { HttpError } from '../../../app/http'
import { useBiReport } from '../useBiReport'

vi.mock('../../../api/biReport', () => ({
  getBiReport: vi.fn(),
  exportBi: vi.fn(),
  askBi: vi.fn(),
  getPushSettings: vi.fn(),
  savePushSettings: vi.fn(),
  sendReportNow: vi.fn(),
}))
vi.mock('../../../app/download', () => ({ saveFile: vi.fn() }))

import { exportBi, getBiReport } from '../../../api/biReport'
import { saveFile } from '../../../app/download'

function reportOf(start: string, end: string): BiReportRecord {
  return { range: { start, end }, summary: {}, daily: [] } as unknown as BiReportRecord
}

describe('the BI report state', () => {
  beforeEach(() => vi.resetAllMocks())

  it('exports the range it shows, a quick one included, under that range’s name', async () => {
    vi.mocked(getBiReport).mockResolvedValue(reportOf('2026-12-10', '2026-12-16'))
    vi.mocked(exportBi).mockResolvedValue(new Blob(['x']))
    const bi = useBiReport(() => {})
    await bi.chooseQuick(7)
    await bi.exportCsv()
    expect(exportBi).toHaveBeenCalledWith({ start: '2026-12-10', end: '2026-12-16' })
    expect(saveFile).toHaveBeenCalledWith(expect.any(Blob), 'BI报表_2026-12-10_2026-12-16.csv')
  })

  it('keeps the report of refused dates and says why until a range is accepted', async () => {
    vi.mocked(getBiReport).mockResolvedValue(reportOf('2026-11-17', '2026-12-16'))
    const bi = useBiReport(() => {})
    await bi.chooseCustom()
    vi.mocked(getBiReport).mockRejectedValueOnce(new HttpError('开始日期不能晚于结束日期', 422))
    bi.customStart.value = '2026-12-20'
    await bi.load()
    expect(bi.rangeError.value).toBe('开始日期不能晚于结束日期')
    expect(bi.report.value?.range.start).toBe('2026-11-17')

    vi.mocked(getBiReport).mockResolvedValueOnce(reportOf('2026-12-01', '2026-12-16'))
    bi.customStart.value = '2026-12-01'
    await bi.load()
    expect(bi.rangeError.value).toBe('')
    expect(bi.report.value?.range.start).toBe('2026-12-01')
  })
})
