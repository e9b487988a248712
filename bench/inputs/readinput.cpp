// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-readinput FILE: reads a workbook (.xlsx, .ods) as the recipient
// table is read, or an HTML letter (.html) as the check before a run and
// the plain-text twin read it, and prints what came of it: the number of
// rows or the twin's length, or the refusal.

#include "HtmlToText.h"
#include "InlinePictures.h"
#include "SheetFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-readinput FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const QByteArray bytes = file.readAll();
    QString error;
    if (QFileInfo(file.fileName()).suffix().compare(QStringLiteral("html"), Qt::CaseInsensitive) == 0) {
        const QString html = QString::fromUtf8(bytes);
        InlinePictures pictures;
        if (!pictures.collect(html, QFileInfo(file.fileName()).absolutePath(), &error)) {
            std::printf("refused: %s\n", qPrintable(error));
            return 1;
        }
        std::printf(
            "read: twin of %lld characters\n", static_cast<long long>(HtmlToText::convert(html).size()));
        return 0;
    }
    QList<QStringList> rows;
    if (!SheetFile::readRows(bytes, QString(), &rows, &error)) {
        std::printf("refused: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("read: %lld rows\n", static_cast<long long>(rows.size()));
    return 0;
}
