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
    // The 出力 page.
    {QT_TRANSLATE_NOOP("CInfoPage", "出力形式"),
        QT_TRANSLATE_NOOP("CInfoPage",
            "BMP、JPEG、自動判定、PNG、WebP、AVIF、HEIC、JPEG XL、TIFF、元の形式 "
            "(書けない形式はJPEG)")},
    {QT_TRANSLATE_NOOP("CInfoPage", "可逆圧縮"),
        QT_TRANSLATE_NOOP("CInfoPage", "WebP、AVIF、HEIC、JPEG XLを劣化なしで保存")},
    {QT_TRANSLATE_NOOP("CInfoPage", "圧縮の手間"),
        QT_TRANSLATE_NOOP(
            "CInfoPage", "0 (速い) から 9 (小さい)。WebP、AVIF、HEIC、JPEG XL、TIFF")},
    {QT_TRANSLATE_NOOP("CInfoPage", "色の間引き"),
        QT_TRANSLATE_NOOP("CInfoPage", "JPEG、AVIF、HEICの色の間引き。4:2:0、4:2:2、4:4:4")},
    {QT_TRANSLATE_NOOP("CInfoPage", "ビット深度"),
        QT_TRANSLATE_NOOP(
            "CInfoPage", "PNG、TIFF、AVIF、HEIC、JPEG XLの色の深さ。8ビット、16ビット")},
    {QT_TRANSLATE_NOOP("CInfoPage", "プログレッシブ"),
        QT_TRANSLATE_NOOP("CInfoPage", "JPEGを段階的に表示される形式で保存")},
    {QT_TRANSLATE_NOOP("CInfoPage", "ハフマン表の最適化"),
        QT_TRANSLATE_NOOP("CInfoPage", "JPEGを少し小さく保存")},
    {QT_TRANSLATE_NOOP("CInfoPage", "背景色"),
        QT_TRANSLATE_NOOP("CInfoPage", "BMPとJPEGで透明な部分を塗る色")},
    {QT_TRANSLATE_NOOP("CInfoPage", "色"),
        QT_TRANSLATE_NOOP(
            "CInfoPage", "カラープロファイルの付いた画像をsRGBに変換するか、そのまま残すか")},
    {QT_TRANSLATE_NOOP("CInfoPage", "メタデータ"),
        QT_TRANSLATE_NOOP(
            "CInfoPage", "撮影日時やカメラなどの情報。すべて残す、位置情報を除く、残さない")},
    {QT_TRANSLATE_NOOP("CInfoPage", "更新日時を元のファイルに合わせる"),
        QT_TRANSLATE_NOOP("CInfoPage", "出力の更新日時を元のファイルと同じにする")},
    {QT_TRANSLATE_NOOP("CInfoPage", "速度優先"),
        QT_TRANSLATE_NOOP("CInfoPage", "JPEGの写真を速く縮小。結果はわずかに変わる")},
    {QT_TRANSLATE_NOOP("CInfoPage", "サイズの上限"),
        QT_TRANSLATE_NOOP("CInfoPage", "1ファイルの上限 (KB)。収まる最も高い品質で保存")},
    {QT_TRANSLATE_NOOP("CInfoPage", "名前の形式"),
        QT_TRANSLATE_NOOP("CInfoPage",
            "{name}、{date:%Y}などからファイル名を作る。空欄は「ファイル名の変更」に従う")},
    {QT_TRANSLATE_NOOP("CInfoPage", "複数の出力"),
        QT_TRANSLATE_NOOP("CInfoPage", "1枚の画像から大きさや形式の違うファイルを作る")},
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
