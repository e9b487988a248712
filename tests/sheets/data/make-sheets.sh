#!/usr/bin/env bash
# Remakes the fixture workbooks of the sheet tests. Not part of the build:
# it needs python3-openpyxl and libreoffice-calc-nogui, which the program
# itself does not. people-openpyxl.xlsx is written by the spreadsheet
# library; LibreOffice opens it and saves it again as .xlsx and .ods.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"

/usr/bin/python3 - <<'PY'
import datetime
import openpyxl

book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Адресаты"
# A title merged across the table, then the header row.
sheet.append(["Список гостей"])
sheet.merge_cells("A1:E1")
sheet.append(["ФИО", "Email", "Телефон", "Дата рождения", "Сумма"])
sheet.append(["Иван Петров", "ivan@example.ru", 79161234567, datetime.date(1985, 3, 15), 1500.5])
sheet.append([])
sheet.append(["Ольга Сергеевна", "olga@example.com", 1000000000, datetime.date(1990, 12, 1),
              0.1 + 0.2])
sheet.append(["Пётр", "petr@example.org", None, None, 7])
for row in range(3, 7):
    sheet.cell(row=row, column=4).number_format = "DD.MM.YYYY"

archive = book.create_sheet("Архив")
archive.append(["Адрес", "Имя"])
archive.append(["old@example.net", "Старый адресат"])
book.save("people-openpyxl.xlsx")
PY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp people-openpyxl.xlsx "$work/people-libreoffice.xlsx"
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to ods \
    --outdir "$work/ods" "$work/people-libreoffice.xlsx" >/dev/null
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx \
    --outdir "$work/xlsx" "$work/ods/people-libreoffice.ods" >/dev/null
cp "$work/ods/people-libreoffice.ods" "$work/xlsx/people-libreoffice.xlsx" .
