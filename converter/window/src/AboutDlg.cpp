// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutDlg.h"

#include "AppIcon.h"
#include "ui_AboutDlg.h"

// Builds the about box from its form, fills in the version compiled in as GLARO_VERSION and a
// 32-pixel icon, and lets OK close it.
CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent), m_pUi(std::make_unique<Ui::CAboutDlg>())
{
    m_pUi->setupUi(this);
    m_pUi->labelVersion->setText(QStringLiteral("Zelmora Version " GLARO_VERSION));
    m_pUi->labelIcon->setPixmap(AppIcon().pixmap(32, 32));
    connect(m_pUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() = default;
