// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The about box: the program's icon, name and version.

#include <memory>

#include <QDialog>

namespace Ui {
class CAboutDlg;
}

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent);
    ~CAboutDlg() override;  // out of line: Ui::CAboutDlg is incomplete here

private:
    std::unique_ptr<Ui::CAboutDlg> m_pUi;  // from resources/AboutDlg.ui
};
