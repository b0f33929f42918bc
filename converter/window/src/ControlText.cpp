#include "ControlText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

int AtoiText(const QString& strText)
{
    const QByteArray bytes = strText.toUtf8();
    errno = 0;
    const long long nValue = std::strtoll(bytes.constData(), nullptr, 10);  // saturates, no UB
    if (nValue > INT_MAX)
        return INT_MAX;
    if (nValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(nValue);
}

QString FieldText(const char* pField, std::size_t nSize)
{
    const void* pEnd = std::memchr(pField, '\0', nSize);
    const std::size_t nLength = pEnd != nullptr
        ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - pField)
        : nSize;
    return QString::fromUtf8(pField, static_cast<qsizetype>(nLength));
}

std::string CutUtf8(const QString& strText, std::size_t nMaxBytes)
{
    std::string strBytes = strText.toStdString();
    if (strBytes.size() <= nMaxBytes)
        return strBytes;
    std::size_t nCut = nMaxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
    while (nCut > 0 && (static_cast<unsigned char>(strBytes[nCut]) & 0xC0) == 0x80)
        --nCut;
    strBytes.resize(nCut);
    return strBytes;
}

void CopyToField(const QString& strText, char* pField, std::size_t nSize)
{
    if (nSize == 0)
        return;
    const std::string strBytes = CutUtf8(strText, nSize - 1);
    std::memset(pField, 0, nSize);
    std::memcpy(pField, strBytes.data(), strBytes.size());
}

CByteLimitValidator::CByteLimitValidator(int nMaxBytes, QObject* pParent)
    : QValidator(pParent), m_nMaxBytes(nMaxBytes)
{
}

QValidator::State CByteLimitValidator::validate(QString& strInput, int& /*nPos*/) const
{
    return strInput.toUtf8().size() <= m_nMaxBytes ? Acceptable : Invalid;
}
