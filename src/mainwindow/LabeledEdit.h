// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

class QLabel;

// A one-line edit that carries its caption label 3 pixels above itself. The
// label is a sibling widget that follows the edit's position and enabled
// state, so the edit can be placed like any other control.
class LabeledEdit : public QLineEdit
{
    Q_OBJECT
public:
    LabeledEdit(const QString &caption, QWidget *parent);

    QLabel *editLabel() const { return m_label; }

protected:
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeLabel();
    void fitLabelIntoParent();

    QLabel *m_label;
};
