// SPDX-License-Identifier: GPL-3.0-or-later
#include "RussianFileList.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// Replaces the size, type and date texts of a file dialog's list as its cells are drawn, leaving
// the model untouched. apply() installs the delegate on a dialog; from then on initStyleOption()
// asks text() for those columns, and text() passes file sizes to sizeText(). The enumerators stand
// for the column numbers of QFileSystemModel, so their order must not change.
enum Column { Name, Size, Type, Modified };

} // namespace

QString RussianFileList::sizeText(qint64 bytes)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (bytes < 1024) {
        // 1 байт, 2 байта, 5 байт, 21 байт, 22 байта, 112 байт.
        const qint64 tens = bytes % 100;
        const qint64 ones = bytes % 10;
        // For 112, ones is 2 but tens is 12, inside the exception, so it takes «байт»; for 22,
        // tens is 22 and it takes «байта».
        const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
        return few ? tr("%1 байта").arg(bytes) : tr("%1 байт").arg(bytes);
    }
    const QString units[] = { tr("КБ"), tr("МБ"), tr("ГБ"), tr("ТБ") };
    double value = double(bytes) / 1024;
    int unit = 0;
    // The second condition stops at the last unit, so 5000 ТБ stays in ТБ and the index stays
    // inside the array.
    while (value >= 1024 && unit + 1 < int(std::size(units))) {
        value /= 1024;
        ++unit;
    }
    // Three figures, as a file manager shows them: 5,29 КБ, 12,3 МБ, 512 ГБ.
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    // 5420 bytes give 5.293, below 10 and so with two decimals: «5,29 КБ», the comma coming from
    // the Russian locale.
    return u"%1 %2"_s.arg(russian.toString(value, 'f', decimals), units[unit]);
}

RussianFileList::RussianFileList(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

void RussianFileList::apply(QFileDialog &dialog)
{
    // Only Qt's own dialog draws its list through a delegate and has the tree view looked for
    // below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setItemDelegate(new RussianFileList(&dialog));
    // The name is the one Qt gives its detail view. If it is not found, the columns just keep
    // their usual widths.
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(Name, QHeaderView::Stretch);
        for (int column : { Size, Type, Modified })
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

QString RussianFileList::text(const QModelIndex &index) const
{
    const auto *files = qobject_cast<const QFileSystemModel *>(index.model());
    if (!files || index.column() == Name)
        return index.data().toString();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    switch (index.column()) {
    case Size:
        return files->isDir(index) ? QString() : sizeText(files->size(index));
    case Type: {
        if (files->isDir(index))
            return tr("Папка");
        // suffix() is what follows the last dot, so «a.tar.gz» is shown as «Файл GZ».
        const QString suffix = files->fileInfo(index).suffix();
        return suffix.isEmpty() ? tr("Файл") : tr("Файл %1").arg(suffix.toUpper());
    }
    case Modified:
        return russian.toString(files->lastModified(index), QLocale::ShortFormat);
    default:
        return index.data().toString();
    }
}

void RussianFileList::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base class fills in the model's text, so the replacement has to come after it.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != Name && qobject_cast<const QFileSystemModel *>(index.model()))
        option->text = text(index);
}
