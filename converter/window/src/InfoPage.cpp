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
    {"％指定", "％でサイズを指定"},
    {"サイズ指定", "直接サイズを指定"},
    {"入力", "読み込み先ディレクトリ"},
    {"出力", "出力先ディレクトリ"},
    {"HTMLの生成", "HTMLファイルの生成"},
    {"タイプ", "HTMLのスタイルを選択"},
    {"ファイル名の変更", "出力される画像ファイルのファイル名を変更"},
    {"前に/後に", "ファイル名の前/後に以下の文字を追加"},
    {"追加文字", "ファイル名に追加する文字"},
    {"イメージオプション", "出力されるイメージ。自動は拡張子で判断"},
    {"JPEGの品質", "JPEGの場合に画像の品質。％で指定"},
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
        strText += QStringLiteral("・「") + QString::fromUtf8(entry.pszLabel) + QStringLiteral("」")
            + strEol;
        strText += QChar(0x3000) + QString::fromUtf8(entry.pszExplanation) + strEol;
    }
    return strText;
}
