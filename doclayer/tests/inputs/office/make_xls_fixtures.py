#!/usr/bin/python3
"""Writes the Excel 97-2003 workbooks of the legacy Excel reader's tests with xlwt, a real BIFF8 writer.

usage: make_xls_fixtures.py <folder>

hucreler.xls  every kind of cell value, one per row: a label in column A, the value in column B; a row of three
              adjacent whole numbers (stored as one MULRK record); a long text that the shared string table has to
              split over CONTINUE records; a sheet whose cells start at C3; an empty sheet; a sheet of formatted
              blanks only.
bos.xls       two sheets without any cell.
"""
import datetime
import os
import sys

import xlwt
import xlwt.Cell

folder = sys.argv[1]

# xlwt knows seven of Excel's eight error codes; the eighth (data being fetched) is written the same way.
xlwt.Cell.error_code_map[0x2B] = 0x2B

date_time = xlwt.easyxf(num_format_str="DD.MM.YYYY HH:MM")
date_only = xlwt.easyxf(num_format_str="D.M.YYYY")
time_only = xlwt.easyxf(num_format_str="h:mm")  # one of Excel's built-in formats
builtin_date = xlwt.easyxf(num_format_str="M/D/YY")  # built-in 14, no FORMAT record of its own
builtin_date_time = xlwt.easyxf(num_format_str="M/D/YY h:mm")  # built-in 22
money = xlwt.easyxf(num_format_str='#,##0.00 "TL"')
bordered = xlwt.easyxf("borders: left thin, right thin")

book = xlwt.Workbook(encoding="utf-8")
cells = book.add_sheet("Hücreler")
cells.write(0, 0, "tür")
cells.write(0, 1, "değer")
rows = [
    ("tamsayı", 42, None),
    ("negatif", -7, None),
    ("büyük tamsayı", 2**40, None),
    ("ondalık", 2.5, None),
    ("yüzde", 0.1, None),
    ("tam ondalık", 3.0, None),
    ("çok büyük", 1e20, None),
    ("çok küçük", 1e-17, None),
    ("pi", 3.141592653589793, None),
    ("para", 1234.5, money),
    ("tarih-saat", datetime.datetime(2023, 3, 15, 12, 0), date_time),
    ("tarih", datetime.date(2023, 3, 15), date_only),
    ("saat", datetime.time(6, 0), time_only),
    ("yerleşik tarih", datetime.date(2024, 3, 12), builtin_date),
    ("yerleşik tarih-saat", datetime.datetime(2024, 3, 12, 9, 30), builtin_date_time),
    ("doğru", True, None),
    ("yanlış", False, None),
    ("metin", "Dava | dilekçe\nek", None),
    ("türkçe", "ÇĞİÖŞÜ çğıöşü", None),
]
errors = [
    ("sıfıra bölme", 0x07),
    ("yok", 0x2A),
    ("ad", 0x1D),
    ("kesişim", 0x00),
    ("sayı", 0x24),
    ("başvuru", 0x17),
    ("değer hatası", 0x0F),
    ("veri bekleniyor", 0x2B),
]
r = 1
for label, value, style in rows:
    cells.write(r, 0, label)
    if style is None:
        cells.write(r, 1, value)
    else:
        cells.write(r, 1, value, style)
    r += 1
for label, code in errors:
    cells.write(r, 0, label)
    cells.row(r).set_cell_error(1, code)
    r += 1
cells.write(r, 0, "boş")
cells.write(r, 1, None, bordered)  # a BLANK record: formatted, no value
r += 1
cells.write(r, 0, "uzun")
cells.write(r, 1, "ğ" * 3000 + "son")  # 6 KB of two-byte characters, after 3 KB of one-byte ones below
r += 1
cells.write(r, 0, "uzun ascii")
cells.write(r, 1, "a" * 9000)
r += 1
cells.write(r, 0, "sıra")
for c, v in enumerate([1, 2, 3]):
    cells.write(r, 1 + c, v)

shifted = book.add_sheet("Aralık")
shifted.write(2, 2, "sol üst")
shifted.write(2, 3, 1.5)
shifted.write(3, 2, "sol alt")
shifted.write(3, 3, True)

book.add_sheet("Boş")
blanks = book.add_sheet("Yalnız biçim")
blanks.write(1, 1, None, bordered)
blanks.write(1, 2, None, bordered)
book.save(os.path.join(folder, "hucreler.xls"))

empty = xlwt.Workbook(encoding="utf-8")
empty.add_sheet("Bir")
empty.add_sheet("İki")
empty.save(os.path.join(folder, "bos.xls"))
