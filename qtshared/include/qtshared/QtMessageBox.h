// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IMessageBox over QMessageBox: modal boxes with the given icon, text and caption.

#include <memory>

#include "qtshared/MessageBox.h"

class QMessageBox;

class CQtMessageBox : public IMessageBox {
public:
    bool Show(
        QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption) override;
    bool ShowWithDetail(QWidget* pOwner, Icon icon, const QString& strText,
        const QString& strCaption, const QString& strDetail) override;
    bool AskDefaultNo(QWidget* pOwner, const QString& strText, const QString& strCaption) override;

    // The box Show runs, not yet shown: Yes and No for a question, OK otherwise. It stays usable
    // when its owner is disabled (as the main window is while a run reports its failures).
    [[nodiscard]] static std::unique_ptr<QMessageBox> CreateBox(
        QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption);
};
