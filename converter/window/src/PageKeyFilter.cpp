// SPDX-License-Identifier: GPL-3.0-or-later
#include "PageKeyFilter.h"

#include <QKeyEvent>
#include <QWidget>

// Swallows Return, Enter and Esc key presses on a page and on the widgets it holds when the filter
// is made, and lets other events through. Widgets added later are not watched, so build the page
// first.
CPageKeyFilter::CPageKeyFilter(QWidget* pPage) : QObject(pPage)
{
    pPage->installEventFilter(this);
    const QList<QWidget*> children = pPage->findChildren<QWidget*>();
    for (QWidget* pChild : children)
        pChild->installEventFilter(this);
}

bool CPageKeyFilter::eventFilter(QObject* /*pWatched*/, QEvent* pEvent)
{
    if (pEvent->type() != QEvent::KeyPress)
        return false;
    switch (static_cast<QKeyEvent*>(pEvent)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}
