import { describe, expect, it, vi } from 'vitest'
import { confirmNamed, showError } from '../dialogs'
import { cutCodePoints, formatDateTime, formatYuan } from '../format'
import { HttpError } from '../http'
import { itemsOf, totalOf } from '../lists'

describe('formatDateTime', () => {
  it.each([
    ['2026-03-01T09:05:30', 'minute', '2026-03-01 09:05'],
    ['2026-03-01T09:05:30.123456', 'second', '2026-03-01 09:05:30'],
    ['2026-03-01T09:05:30', 'date', '2026-03-01'],
    ['2026-03-01T09:05:30', 'monthMinute', '03-01 09:05'],
    ['2026-03-01', 'minute', '2026-03-01'],
    ['', 'minute', ''],
    [null, 'second', ''],
  ] as const)('%s as %s → %s', (value, precision, expected) => {
    expect(formatDateTime(value, precision)).toBe(expected)
  })
})

describe('cutCodePoints', () => {
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/

  it.each([
    ['short', 'abc', 5, 'abc'],
    ['exactly at the cut', 'abcde', 5, 'abcde'],
    ['plain text', '你好世界欢迎', 4, '你好世界'],
    ['an emoji ending right at the cut', 'abc😀de', 4, 'abc😀'],
    ['an emoji straddling the UTF-16 cut', 'abc😀de', 3, 'abc'],
    ['emoji only', '😀😀😀', 2, '😀😀'],
    ['nothing', '', 3, ''],
  ])('%s', (_name, text, max, cut) => {
    expect(cutCodePoints(text, max)).toBe(cut)
    expect(cutCodePoints(text, max)).not.toMatch(loneSurrogate)
  })
})

describe('formatYuan', () => {
  it.each([
    [9900, '¥99'],
    [12345, '¥123.45'],
    [0, '¥0'],
  ])('%d fen → %s', (fen, expected) => {
    expect(formatYuan(fen)).toBe(expected)
  })
})

describe('list answers', () => {
  it.each([
    ['bare array', [1, 2], [1, 2], 2],
    ['items with total', { items: [1], total: 40 }, [1], 40],
    ['missing items', {}, [], 0],
    ['null', null, [], 0],
  ])('%s', (_name, answer, items, total) => {
    expect(itemsOf(answer as never)).toEqual(items)
    expect(totalOf(answer as never)).toBe(total)
  })
})

describe('blocking dialogs', () => {
  it('names the object between 「 and 」', () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true)
    expect(confirmNamed('确认删除机器人', '客服小砚', '？')).toBe(true)
    expect(confirm).toHaveBeenCalledWith('确认删除机器人「客服小砚」？')
  })

  it.each([
    [new HttpError('文件过大', 413), '上传失败：文件过大'],
    [new Error(''), '上传失败：请求失败'],
    ['oops', '上传失败：oops'],
  ])('shows the error text behind the prefix', (err, text) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    showError('上传失败：', err)
    expect(alert).toHaveBeenCalledWith(text)
  })
})
