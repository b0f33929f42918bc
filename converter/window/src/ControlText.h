// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts between the controls and the byte-counted settings: the C atoi rule, byte limits on
// edits, and copying into fixed-size fields. Every length here counts bytes of UTF-8.

#include <cstddef>
#include <string>

#include <QString>
#include <QValidator>

// The number at the start of a control's text as the C library's atoi reads it: leading blanks,
// an optional sign, then digits up to the first non-digit; 0 when there are none. A number beyond
// the range of int gives the nearest limit (atoi itself would be undefined there).
[[nodiscard]] int AtoiText(const QString& strText);

// The text of a fixed-size field: the bytes up to the first NUL, at most nSize bytes.
[[nodiscard]] QString FieldText(const char* pField, std::size_t nSize);

// Copies strText into a field of nSize bytes: at most nSize - 1 bytes, never ending inside a
// multi-byte character, then zeros up to the end of the field.
void CopyToField(const QString& strText, char* pField, std::size_t nSize);

// The UTF-8 bytes of strText, cut to at most nMaxBytes without splitting a character.
[[nodiscard]] std::string CutUtf8(const QString& strText, std::size_t nMaxBytes);

class QLineEdit;

// Gives pEdit a limit of nMaxBytes UTF-8 bytes (a CByteLimitValidator) and shows it: its tooltip
// says the limit and how many bytes are left, and a keystroke that does not fit is refused with a
// beep and a note at the field that says why.
void LimitEditBytes(QLineEdit* pEdit, int nMaxBytes);

// The tooltip LimitEditBytes gives a field that holds strText.
[[nodiscard]] QString ByteLimitText(const QString& strText, int nMaxBytes);

// Refuses any edit that would make the text longer than a number of UTF-8 bytes.
class CByteLimitValidator : public QValidator {
    Q_OBJECT
public:
    CByteLimitValidator(int nMaxBytes, QObject* pParent);
    State validate(QString& strInput, int& nPos) const override;
    [[nodiscard]] int MaxBytes() const { return m_nMaxBytes; }

private:
    int m_nMaxBytes;
};
