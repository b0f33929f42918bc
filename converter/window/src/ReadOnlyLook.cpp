// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadOnlyLook.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>

namespace {

// Gives read-only line edits the window's background colour: ShowReadOnlyEdits hands each edit it
// finds a CReadOnlyLook, which applies the look at once and again on each ReadOnlyChange event.
void ApplyLook(QLineEdit* pEdit)
{
    // Starts from the application's palette, not the edit's own, so an edit that becomes writable
    // gets its normal background back.
    QPalette palette = QApplication::palette(pEdit);
    if (pEdit->isReadOnly()) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setBrush(group, QPalette::Base, palette.brush(group, QPalette::Window));
    }
    pEdit->setPalette(palette);
}

// Follows one edit's read-only state; lives as the edit's child.
class CReadOnlyLook : public QObject {
public:
    explicit CReadOnlyLook(QLineEdit* pEdit) : QObject(pEdit)
    {
        pEdit->installEventFilter(this);
        ApplyLook(pEdit);
    }

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::ReadOnlyChange)
            ApplyLook(static_cast<QLineEdit*>(pWatched));
        // False lets the edit handle the event as well.
        return false;
    }
};

}  // namespace

void ShowReadOnlyEdits(QWidget* pRoot)
{
    const QList<QLineEdit*> edits = pRoot->findChildren<QLineEdit*>();
    for (QLineEdit* pEdit : edits)
        new CReadOnlyLook(pEdit);
}
