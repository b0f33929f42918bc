// SPDX-License-Identifier: GPL-3.0-or-later
#include "InfoPage.h"

#include <QLabel>

#include "PageKeyFilter.h"
#include "ui_InfoPage.h"

namespace {

struct HelpEntry {
    const char* pszLabel;
    const char* pszExplanation;
};

constexpr HelpEntry kHelpEntries[] = {
    {QT_TRANSLATE_NOOP("CInfoPage", "％指定"), QT_TRANSLATE_NOOP("CInfoPage", "％でサイズを指定")},
    {QT_TRANSLATE_NOOP("CInfoPage", "サイズ指定"),
        QT_TRANSLATE_NOOP("CInfoPage", "直接サイズを指定")},
    {QT_TRANSLATE_NOOP("CInfoPage", "入力"),
        QT_TRANSLATE_NOOP("CInfoPage", "読み込み先ディレクトリ")},
    {QT_TRANSLATE_NOOP("CInfoPage", "出力"), QT_TRANSLATE_NOOP("CInfoPage", "出力先ディレクトリ")},
    {QT_TRANSLATE_NOOP("CInfoPage", "HTMLの生成"),
        QT_TRANSLATE_NOOP("CInfoPage", "HTMLファイルの生成")},
    {QT_TRANSLATE_NOOP("CInfoPage", "タイプ"),
        QT_TRANSLATE_NOOP("CInfoPage", "HTMLのスタイルを選択")},
    {QT_TRANSLATE_NOOP("CInfoPage", "ファイル名の変更"),
        QT_TRANSLATE_NOOP("CInfoPage", "出力される画像ファイルのファイル名を変更")},
    {QT_TRANSLATE_NOOP("CInfoPage", "前に/後に"),
        QT_TRANSLATE_NOOP("CInfoPage", "ファイル名の前/後に以下の文字を追加")},
    {QT_TRANSLATE_NOOP("CInfoPage", "追加文字"),
        QT_TRANSLATE_NOOP("CInfoPage", "ファイル名に追加する文字")},
    {QT_TRANSLATE_NOOP("CInfoPage", "イメージオプション"),
        QT_TRANSLATE_NOOP("CInfoPage", "出力されるイメージ。自動は拡張子で判断")},
    {QT_TRANSLATE_NOOP("CInfoPage", "JPEGの品質"),
        QT_TRANSLATE_NOOP("CInfoPage", "JPEGの場合に画像の品質。％で指定")},
};

}  // namespace

CInfoPage::CInfoPage(QWidget* pParent) : QWidget(pParent), m_pUi(std::make_unique<Ui::CInfoPage>())
{
    m_pUi->setupUi(this);
    // The edit shows one line per text line; its lines are those of HelpText().
    QString strShown = HelpText();
    strShown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_pUi->editHelp->setPlainText(strShown);
#if GLARO_ONLINE_UPDATE
    connect(m_pUi->btnUpdate, &QPushButton::clicked, this, &CInfoPage::updateRequested);
#else
    // A build for a distribution: its package manager brings new versions, glaro does not look.
    m_pUi->btnUpdate->hide();
    auto* pWithSystem = new QLabel(UpdatesWithSystemText(), this);
    pWithSystem->setObjectName(QStringLiteral("updatesWithSystem"));
    pWithSystem->setWordWrap(true);
    pWithSystem->setGeometry(m_pUi->btnUpdate->geometry().adjusted(-40, 0, 40, 0));
#endif
    new CPageKeyFilter(this);
}

CInfoPage::~CInfoPage() = default;

QString CInfoPage::UpdatesWithSystemText()
{
    return tr("アップデートはシステムのパッケージマネージャーから提供されます");
}

QString CInfoPage::HelpText()
{
    const QString strEol = QStringLiteral("\r\n");
    QString strText = QStringLiteral("Zelmora Ver " GLARO_VERSION) + strEol + strEol;
    for (const HelpEntry& entry : kHelpEntries) {
        strText += tr("・「%1」").arg(tr(entry.pszLabel)) + strEol;
        strText += tr("\u3000%1").arg(tr(entry.pszExplanation)) + strEol;
    }
    return strText;
}
