// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QTextBrowser>

// Shows a composed letter's HTML with its inline pictures taken from the
// letter's own parts ("cid:" addresses). Nothing else is fetched: no file,
// no web address, so the view shows what the recipient's reader gets.
class LetterBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    explicit LetterBrowser(QWidget *parent = nullptr);

    // The pictures by Content-ID; set before the HTML that names them.
    void setPictures(const QHash<QString, QByteArray> &pictures) { m_pictures = pictures; }

    QVariant loadResource(int type, const QUrl &name) override;

private:
    QHash<QString, QByteArray> m_pictures;
};
