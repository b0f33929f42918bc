// SPDX-License-Identifier: GPL-3.0-or-later
#include "ControlText.h"

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QLineEdit>
#include <QToolTip>

#include "store/LeadingNumber.h"
#include "store/TextField.h"
#include "store/Utf8.h"

// Carries text between Qt's strings and settings counted in UTF-8 bytes, and holds line edits to
// such a limit. LimitEditBytes ties the parts together: the validator refuses an edit that is too
// long, and the edit's own signals then refresh the tooltip or explain the refusal.
int AtoiText(const QString& strText)
{
    const QByteArray bytes = strText.toUtf8();
    return ReadLeadingInt(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString FieldText(const char* pField, std::size_t nSize)
{
    const std::string_view sv = FieldView(pField, nSize);
    return QString::fromUtf8(sv.data(), static_cast<qsizetype>(sv.size()));
}

std::string CutUtf8(const QString& strText, std::size_t nMaxBytes)
{
    return store_utf8::Cut(strText.toStdString(), nMaxBytes);
}

void CopyToField(const QString& strText, char* pField, std::size_t nSize)
{
    (void)CopyIntoField(strText.toStdString(), pField, nSize);
}

QString ByteLimitText(const QString& strText, int nMaxBytes)
{
    // With a limit of 10, "漢字a" uses 7 bytes and leaves 3. Text set by code is not validated and
    // may be over the limit, so the rest shown stops at 0.
    const auto nUsed = static_cast<int>(strText.toUtf8().size());
    return QCoreApplication::translate("ControlText",
        "最大 %1 バイト（UTF-8）、残り %2 バイト。漢字やかなは 1 文字 3 バイトです。")
        .arg(nMaxBytes)
        .arg(std::max(0, nMaxBytes - nUsed));
}

void LimitEditBytes(QLineEdit* pEdit, int nMaxBytes)
{
    // setValidator takes no ownership; the edit is also the parent, which destroys the validator
    // with it.
    pEdit->setValidator(new CByteLimitValidator(nMaxBytes, pEdit));
    pEdit->setToolTip(ByteLimitText(pEdit->text(), nMaxBytes));
    QObject::connect(
        pEdit, &QLineEdit::textChanged, pEdit, [pEdit, nMaxBytes](const QString& strText) {
            pEdit->setToolTip(ByteLimitText(strText, nMaxBytes));
        });
    QObject::connect(pEdit, &QLineEdit::inputRejected, pEdit, [pEdit, nMaxBytes] {
        QApplication::beep();
        QToolTip::showText(pEdit->mapToGlobal(QPoint(0, pEdit->height())),
            QCoreApplication::translate("ControlText", "これ以上入力できません。")
                + ByteLimitText(pEdit->text(), nMaxBytes),
            pEdit);
    });
}

CByteLimitValidator::CByteLimitValidator(int nMaxBytes, QObject* pParent)
    : QValidator(pParent), m_nMaxBytes(nMaxBytes)
{
}

QValidator::State CByteLimitValidator::validate(QString& strInput, int& /*nPos*/) const
{
    // Invalid makes the edit drop the keystroke, where Intermediate would let it in. With a limit
    // of 5, "漢" (3 bytes) passes and "漢字" (6) does not.
    return strInput.toUtf8().size() <= m_nMaxBytes ? Acceptable : Invalid;
}
