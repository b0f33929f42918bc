// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The updater's real host: message boxes without an owner window, and detached processes.

#include "updater/UpdateDlg.h"

class CQtUpdaterHost : public IUpdaterHost {
public:
    bool Message(Icon icon, const QString& strText, const QString& strCaption) override;
    bool StartProgram(const QString& strProgram, const QStringList& args) override;
};
