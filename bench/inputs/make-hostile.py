#!/usr/bin/env python3
"""Writes the hostile inputs of issue 28 and two ordinary ones into a folder:
workbooks whose repeats, spaces, inflated size or merged cells would take
gigabytes if spread out, and HTML letters that nest too deep.
    bench/inputs/make-hostile.py FOLDER"""
import os
import sys
import zipfile

ODS_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')


def ods(path, table):
    content = (f'<office:document-content {ODS_NS}><office:body><office:spreadsheet>'
               f'<table:table table:name="A">{table}</table:table>'
               '</office:spreadsheet></office:body></office:document-content>')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
        z.writestr('content.xml', content)


def xlsx(path, head, chunk, count, tail, rows=None):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('xl/workbook.xml',
                   '<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels',
                   '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as sheet:
            sheet.write(head.encode())
            for row in rows or []:
                sheet.write(row.encode())
            block = (chunk * 4096).encode()
            for _ in range(count // 4096):
                sheet.write(block)
            sheet.write((chunk * (count % 4096)).encode())
            sheet.write(tail.encode())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cell = '<table:table-cell><text:p>{}</text:p></table:table-cell>'
    ods(f'{out}/spaces-billion.ods',
        '<table:table-row>' + cell.format('a<text:s text:c="1000000000"/>') + '</table:table-row>')
    ods(f'{out}/spaces-20x1e8.ods',
        '<table:table-row>' + cell.format('<text:s text:c="100000000"/>') * 20 + '</table:table-row>')
    ods(f'{out}/rows-repeated.ods',
        '<table:table-row table:number-rows-repeated="1048576"><table:table-cell '
        'table:number-columns-repeated="16384"><text:p>x</text:p></table:table-cell></table:table-row>')
    xlsx(f'{out}/inflates-250mb.xlsx', '<worksheet><sheetData>', '<row><c><v>1</v></c></row>',
         250 * 1024 * 1024 // 26, '</sheetData></worksheet>')
    xlsx(f'{out}/merged-16m-cells.xlsx', '<worksheet><sheetData>',
         '<row><c><v>1</v></c><c r="XFD1" t="b"><v>1</v></c></row>', 1000,
         '</sheetData><mergeCells><mergeCell ref="A1:XFD1000"/></mergeCells></worksheet>')
    # An ordinary large list: 100,000 people, 5 columns, each row its own.
    people = (f'<row r="{i + 1}"><c r="A{i + 1}" t="inlineStr"><is><t>Иван Петров {i}</t></is></c>'
              f'<c r="B{i + 1}" t="inlineStr"><is><t>ivan.{i * 7919 % 100003}@example.ru</t></is></c>'
              f'<c r="C{i + 1}"><v>{79160000000 + i * 7907 % 9999991}</v></c><c r="D{i + 1}"><v>{i % 977}.5</v></c>'
              f'<c r="E{i + 1}" t="inlineStr"><is><t>Город {i % 301}</t></is></c></row>' for i in range(100000))
    xlsx(f'{out}/ordinary-100k-rows.xlsx', '<worksheet><sheetData>', '', 0, '</sheetData></worksheet>', people)
    with open(f'{out}/unclosed-lists.html', 'w') as f:
        f.write('<html><body>' + '<ul><li>' * 20000 + '</body></html>')
    with open(f'{out}/nested-div.html', 'w') as f:
        f.write('<div>' * 100000 + 'x' + '</div>' * 100000)
    # Links around blocks: the first block stays open in each new link, so
    # the tree is 131,073 deep, though few tags are left open as written.
    with open(f'{out}/links-around-blocks.html', 'w') as f:
        f.write('<html><body>' + '<a><div>' * 131072 + '</body></html>')
    with open(f'{out}/ordinary-1mb.html', 'w') as f:
        f.write('<html><body>' + ''.join(
            f'<p style="color:#333">Строка {i}: <b>жирно</b>, <a href="https://example.ru/{i}">ссылка</a></p>'
            for i in range(12000)) + '</body></html>')


if __name__ == '__main__':
    main()
