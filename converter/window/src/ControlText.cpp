#include "ControlText.h"

#include <string_view>

#include "store/LeadingNumber.h"
#include "store/TextField.h"
#include "store/Utf8.h"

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

CByteLimitValidator::CByteLimitValidator(int nMaxBytes, QObject* pParent)
    : QValidator(pParent), m_nMaxBytes(nMaxBytes)
{
}

QValidator::State CByteLimitValidator::validate(QString& strInput, int& /*nPos*/) const
{
    return strInput.toUtf8().size() <= m_nMaxBytes ? Acceptable : Invalid;
}
