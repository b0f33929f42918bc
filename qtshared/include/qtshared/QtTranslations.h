#pragma once
// Qt's own texts (the buttons of message boxes, the folder chooser) in Japanese, as the programs'
// own texts are, whatever the user's locale. Used by glaro and Update at start.

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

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
