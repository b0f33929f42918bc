#pragma once
// IMessageBox over QMessageBox: modal boxes with the given icon, text and caption.

#include "MessageBox.h"

class CQtMessageBox : public IMessageBox {
public:
    bool Show(QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption) override;
};
