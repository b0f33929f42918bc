// SPDX-License-Identifier: GPL-3.0-or-later
#include "FixedTabWidget.h"

#include <algorithm>

QSize CFixedTabBar::tabSizeHint(int nIndex) const
{
    QSize size = QTabBar::tabSizeHint(nIndex);
    for (int n = 0; n < count(); ++n)
        size.setWidth(std::max(size.width(), QTabBar::tabSizeHint(n).width()));
    return size;
}

CFixedTabWidget::CFixedTabWidget(QWidget* pParent) : QTabWidget(pParent)
{
    setTabBar(new CFixedTabBar(this));
}
