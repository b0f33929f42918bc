// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The only way the window's logic talks to the user through message boxes. The program uses
// CQtMessageBox; tests pass a fake that records the boxes and answers questions.

#include <QString>

#include "store/Messages.h"

class QWidget;

class IMessageBox {
public:
    using Icon = MessageIcon;
    virtual ~IMessageBox() = default;

    // A box with one icon, a text and a caption, owned by pOwner (null: no owner window).
    // Question has the buttons Yes and No and returns true for Yes; the others have OK and
    // return true.
    virtual bool Show(QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption)
        = 0;

    // The same box with a detail text that the user can open below it (lines of any number: it
    // scrolls). By default the box without it.
    virtual bool ShowWithDetail(QWidget* pOwner, Icon icon, const QString& strText,
        const QString& strCaption, const QString& strDetail)
    {
        (void)strDetail;
        return Show(pOwner, icon, strText, strCaption);
    }

    // A question whose default answer (Enter, Esc, the close box) is No; true for Yes. By
    // default the plain question.
    virtual bool AskDefaultNo(QWidget* pOwner, const QString& strText, const QString& strCaption)
    {
        return Show(pOwner, Icon::Question, strText, strCaption);
    }
};
