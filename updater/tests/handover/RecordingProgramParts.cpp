// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the updater built for the handover test: it trusts the key pair made in this
// build tree, and instead of showing its message boxes it records each one in the file
// "<program file>.messages" and answers it (No to a question), so it never waits for a user.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "HandoverKey.h"
#include "updater/ProgramParts.h"

namespace {

class CRecordingUpdaterHost : public IUpdaterHost {
public:
    // One line per box: "<icon>|<caption>|<text>".
    bool Message(Icon icon, const QString& strText, const QString& strCaption) override
    {
        static const char* const kIcons[] = {"error", "warning", "information", "question"};
        QFile log(QCoreApplication::applicationFilePath() + QStringLiteral(".messages"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            log.write(QString(QString::fromLatin1(kIcons[static_cast<int>(icon)]) + '|' + strCaption
                + '|' + strText + '\n')
                          .toUtf8());
        }
        return icon != Icon::Question;
    }
    bool StartProgram(const QString& strProgram, const QStringList& args) override
    {
        return QProcess::startDetached(strProgram, args);
    }
};

}  // namespace

const char* TrustedPublicKeyHex()
{
    return kHandoverPublicKey;
}

std::unique_ptr<IUpdaterHost> CreateUpdaterHost()
{
    return std::make_unique<CRecordingUpdaterHost>();
}
