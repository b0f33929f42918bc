// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts (the buttons of message boxes, the folder chooser) in Japanese, as the programs'
// own texts are, under a Japanese locale; the programs' English catalogues under any other. Used
// by glaro and Update at start.

#include <string>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "store/Locale.h"

// Installs Qt's Japanese catalogue from Qt's translation folder. False when it is not installed
// there; Qt's texts then stay in English.
inline bool LoadQtJapanese(QCoreApplication& app)
{
    auto* pTranslator = new QTranslator(&app);
    if (!pTranslator->load(
            QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete pTranslator;
        return false;
    }
    return QCoreApplication::installTranslator(pTranslator);
}

// The program's texts and Qt's own in the user's language: under a Japanese locale
// (IsJapaneseLocale) the program's own texts as written and Qt's Japanese catalogue; under any
// other the English catalogue ":/i18n/<strProgram>_en.qm" built with the program, and Qt's own
// English. False when a catalogue could not be installed (those texts stay as they are).
inline bool InstallTranslations(QCoreApplication& app, const QString& strProgram)
{
    if (IsJapaneseLocale())
        return LoadQtJapanese(app);
    auto* pTranslator = new QTranslator(&app);
    if (!pTranslator->load(QStringLiteral(":/i18n/") + strProgram + QStringLiteral("_en.qm"))) {
        delete pTranslator;
        return false;
    }
    return QCoreApplication::installTranslator(pTranslator);
}

// A message text another library gave in Japanese (the run's, the update command's), in the
// language of the installed catalogue under context pszContext: found as it is, or with a leading
// count taken as %1 ("3 件の..." as "%1 件の..."). A text the catalogue lacks stays as it is.
inline QString TranslatedMessage(const char* pszContext, const std::string& strText)
{
    const QString strOwn = QString::fromStdString(strText);
    const QString strFound = QCoreApplication::translate(pszContext, strText.c_str());
    if (strFound != strOwn)
        return strFound;
    qsizetype nDigits = 0;
    while (nDigits < strOwn.size() && strOwn[nDigits].isDigit())
        ++nDigits;
    if (nDigits == 0)
        return strOwn;
    const QString strPattern = QStringLiteral("%1") + strOwn.mid(nDigits);
    const QString strCounted
        = QCoreApplication::translate(pszContext, strPattern.toUtf8().constData());
    return strCounted == strPattern ? strOwn : strCounted.arg(strOwn.left(nDigits));
}
