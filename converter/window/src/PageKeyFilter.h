// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared key rule of the tab pages: Enter and Esc pressed anywhere on a page reach neither
// the control nor the main window, so they neither start a run nor close anything.

#include <QObject>

class QWidget;

class CPageKeyFilter : public QObject {
    Q_OBJECT
public:
    // Installs itself on pPage and every widget on it; owned by pPage.
    explicit CPageKeyFilter(QWidget* pPage);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
};
