// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabeledEdit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

namespace {
constexpr int LabelSpacing = 3;
constexpr int MinimumCaptionPixelSize = 8;
} // namespace

LabeledEdit::LabeledEdit(const QString &caption, QWidget *parent)
    : QLineEdit(parent)
    , m_label(new QLabel(caption, parent))
{
    m_label->setBuddy(this);
    placeLabel();
}

void LabeledEdit::placeLabel()
{
    fitLabelIntoParent();
    m_label->move(x(), y() - m_label->height() - LabelSpacing);
}

// The positions were laid out for a narrow font; where a wider one would
// push the caption past its group's edge, the caption's font shrinks a
// little instead of the caption being cut.
void LabeledEdit::fitLabelIntoParent()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    const int room = parent->width() - x() - 2;
    QFont captionFont = font();
    const int fullSize = captionFont.pixelSize() > 0 ? captionFont.pixelSize() : 0;
    if (fullSize > 0) {
        int size = fullSize;
        captionFont.setPixelSize(size);
        while (size > MinimumCaptionPixelSize
            && QFontMetrics(captionFont).horizontalAdvance(m_label->text()) > room)
            captionFont.setPixelSize(--size);
    }
    m_label->setFont(captionFont);
    m_label->adjustSize();
}

void LabeledEdit::moveEvent(QMoveEvent *event)
{
    QLineEdit::moveEvent(event);
    placeLabel();
}

void LabeledEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_label->setEnabled(isEnabled());
}
