// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A tab widget whose tabs all have the width of the widest one.

#include <QTabBar>
#include <QTabWidget>

class CFixedTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CFixedTabBar(QWidget* pParent) : QTabBar(pParent) {}

protected:
    QSize tabSizeHint(int nIndex) const override;
};

class CFixedTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit CFixedTabWidget(QWidget* pParent);
};
