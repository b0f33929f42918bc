// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputPage.h"

#include <algorithm>

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "PageKeyFilter.h"
#include "VariantDlg.h"
#include "converter/ControlId.h"
#include "imaging/PictureFormats.h"

namespace {

// The options a format's writer has.
enum FormatOption : unsigned {
    kLossless = 1,
    kEffort = 2,
    kChroma = 4,
    kDepth = 8,
    kJpegTables = 16,  // progressive and optimised Huffman tables
    kBackground = 32,  // no alpha: transparent parts are laid on a colour
};

struct FormatChoice {
    const char* pszName;  // as glaro-extra.ini stores it; empty for glaro.ini's own three
    const char* pszLabel;
    unsigned nOptions;
};

// glaro.ini's three first, at the indexes of its format byte.
constexpr FormatChoice kFormatChoices[] = {
    {"", "BMP", kBackground},
    {"", "JPEG", kChroma | kJpegTables | kBackground},
    {"", QT_TRANSLATE_NOOP("COutputPage", "自動判定"), kChroma | kJpegTables | kBackground},
    {"png", "PNG", kDepth},
    {"webp", "WebP", kLossless | kEffort},
    {"avif", "AVIF", kLossless | kEffort | kChroma | kDepth},
    {"heic", "HEIC", kLossless | kEffort | kChroma | kDepth},
    {"jxl", "JPEG XL", kLossless | kEffort | kDepth},
    {"tiff", "TIFF", kEffort | kDepth},
    {"same", QT_TRANSLATE_NOOP("COutputPage", "元の形式"),
        kLossless | kEffort | kChroma | kDepth | kJpegTables | kBackground},
};
constexpr int kStoredFormats = 3;

constexpr std::uint64_t kMaxBudgetBytes = std::uint64_t(1) << 40;

QString VariantLabel(const std::string& strSpec)
{
    return strSpec.empty() ? COutputPage::tr("(出力の設定のまま)")
                           : QString::fromStdString(strSpec);
}

}  // namespace

COutputPage::COutputPage(QWidget* pParent) : QWidget(pParent)
{
    setObjectName(QStringLiteral("COutputPage"));
    const auto id = [](QWidget* pControl, int nId, const char* pszName) {
        pControl->setProperty(kCtrlIdProperty, nId);
        pControl->setObjectName(QString::fromLatin1(pszName));
    };
    const auto label = [this](const QString& strText, QWidget* pBuddy, const char* pszName) {
        auto* pLabel = new QLabel(strText, this);
        pLabel->setObjectName(QString::fromLatin1(pszName));
        pLabel->setBuddy(pBuddy);
        return pLabel;
    };

    auto* pGrid = new QGridLayout;
    pGrid->setHorizontalSpacing(8);
    pGrid->setVerticalSpacing(5);

    m_pFormat = new QComboBox(this);
    id(m_pFormat, kIdFormatList, "comboFormat");
    for (const FormatChoice& choice : kFormatChoices)
        m_pFormat->addItem(tr(choice.pszLabel));
    m_pLossless = new QCheckBox(tr("可逆圧縮"), this);
    id(m_pLossless, kIdLossless, "checkLossless");
    pGrid->addWidget(label(tr("出力形式"), m_pFormat, "labelFormat"), 0, 0);
    pGrid->addWidget(m_pFormat, 0, 1);
    pGrid->addWidget(m_pLossless, 0, 2, 1, 2);

    m_pEffort = new QSpinBox(this);
    id(m_pEffort, kIdEffort, "spinEffort");
    m_pEffort->setRange(-1, 9);
    m_pEffort->setSpecialValueText(tr("標準"));
    m_pEffort->setToolTip(tr("0 (速い) から 9 (小さい)"));
    m_pEffortLabel = label(tr("圧縮の手間"), m_pEffort, "labelEffort");
    m_pChroma = new QComboBox(this);
    id(m_pChroma, kIdChroma, "comboChroma");
    m_pChroma->addItem(QStringLiteral("4:2:0"), 420);
    m_pChroma->addItem(QStringLiteral("4:2:2"), 422);
    m_pChroma->addItem(QStringLiteral("4:4:4"), 444);
    m_pChromaLabel = label(tr("色の間引き"), m_pChroma, "labelChroma");
    pGrid->addWidget(m_pEffortLabel, 1, 0);
    pGrid->addWidget(m_pEffort, 1, 1);
    pGrid->addWidget(m_pChromaLabel, 1, 2);
    pGrid->addWidget(m_pChroma, 1, 3);

    m_pDepth = new QComboBox(this);
    id(m_pDepth, kIdDepth, "comboDepth");
    m_pDepth->addItem(tr("元のまま"), 0);
    m_pDepth->addItem(tr("8 ビット"), 8);
    m_pDepth->addItem(tr("16 ビット"), 16);
    m_pDepthLabel = label(tr("ビット深度"), m_pDepth, "labelDepth");
    m_pBackground = new QLineEdit(this);
    id(m_pBackground, kIdBackground, "editBackground");
    m_pBackground->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,6}")), m_pBackground));
    m_pBackground->setToolTip(tr("透明な部分を塗る色 (RRGGBB、16進数)"));
    m_pBackgroundLabel = label(tr("背景色"), m_pBackground, "labelBackground");
    pGrid->addWidget(m_pDepthLabel, 2, 0);
    pGrid->addWidget(m_pDepth, 2, 1);
    pGrid->addWidget(m_pBackgroundLabel, 2, 2);
    pGrid->addWidget(m_pBackground, 2, 3);

    m_pProgressive = new QCheckBox(tr("プログレッシブ"), this);
    id(m_pProgressive, kIdProgressive, "checkProgressive");
    m_pOptimize = new QCheckBox(tr("ハフマン表の最適化"), this);
    id(m_pOptimize, kIdOptimize, "checkOptimize");
    pGrid->addWidget(m_pProgressive, 3, 1);
    pGrid->addWidget(m_pOptimize, 3, 2, 1, 2);

    m_pColour = new QComboBox(this);
    id(m_pColour, kIdColour, "comboColour");
    m_pColour->addItems({tr("sRGBに変換する"), tr("そのまま残す")});
    m_pColour->setToolTip(tr("カラープロファイルの付いた画像の色"));
    m_pMetadata = new QComboBox(this);
    id(m_pMetadata, kIdMetadata, "comboMetadata");
    m_pMetadata->addItems({tr("すべて残す"), tr("位置情報を除く"), tr("残さない")});
    m_pMetadata->setToolTip(tr("撮影日時やカメラなどの情報 (EXIF、XMP、IPTC)"));
    pGrid->addWidget(label(tr("色"), m_pColour, "labelColour"), 4, 0);
    pGrid->addWidget(m_pColour, 4, 1);
    pGrid->addWidget(label(tr("メタデータ"), m_pMetadata, "labelMetadata"), 4, 2);
    pGrid->addWidget(m_pMetadata, 4, 3);

    m_pKeepTime = new QCheckBox(tr("更新日時を元のファイルに合わせる"), this);
    id(m_pKeepTime, kIdKeepTime, "checkKeepTime");
    m_pFast = new QCheckBox(tr("速度優先"), this);
    id(m_pFast, kIdFast, "checkFast");
    m_pFast->setToolTip(tr("JPEGの写真を縮小するときに1/2、1/4、1/8で読み込みます。"
                           "結果はわずかに変わります"));
    pGrid->addWidget(m_pKeepTime, 5, 0, 1, 3);
    pGrid->addWidget(m_pFast, 5, 3);

    m_pMaxBytes = new QLineEdit(this);
    id(m_pMaxBytes, kIdMaxBytes, "editMaxBytes");
    m_pMaxBytes->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_pMaxBytes));
    m_pMaxBytes->setToolTip(tr("空欄は上限なし。非可逆の形式は収まる最も高い品質で書きます"));
    auto* pBudget = new QHBoxLayout;
    pBudget->addWidget(m_pMaxBytes);
    auto* pKb = new QLabel(QStringLiteral("KB"), this);
    pKb->setObjectName(QStringLiteral("labelKb"));
    pBudget->addWidget(pKb);
    pGrid->addWidget(label(tr("サイズの上限"), m_pMaxBytes, "labelMaxBytes"), 6, 0);
    pGrid->addLayout(pBudget, 6, 1);
    pGrid->setColumnStretch(1, 1);
    pGrid->setColumnStretch(3, 1);

    m_pVariants = new QListWidget(this);
    id(m_pVariants, kIdVariants, "listVariants");
    m_pVariants->setToolTip(tr("1枚の画像から作る出力。空のときは上の設定で1つ"));
    m_pAdd = new QPushButton(tr("追加..."), this);
    id(m_pAdd, kIdAddVariant, "btnAddVariant");
    m_pEdit = new QPushButton(tr("編集..."), this);
    id(m_pEdit, kIdEditVariant, "btnEditVariant");
    m_pRemove = new QPushButton(tr("削除"), this);
    id(m_pRemove, kIdRemoveVariant, "btnRemoveVariant");
    auto* pButtons = new QVBoxLayout;
    pButtons->addWidget(m_pAdd);
    pButtons->addWidget(m_pEdit);
    pButtons->addWidget(m_pRemove);
    pButtons->addStretch(1);
    auto* pList = new QHBoxLayout;
    pList->addWidget(m_pVariants, 1);
    pList->addLayout(pButtons);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(12, 10, 12, 8);
    pLayout->addLayout(pGrid);
    pLayout->addSpacing(4);
    pLayout->addWidget(label(tr("複数の出力"), m_pVariants, "labelVariants"));
    pLayout->addLayout(pList, 1);

    connect(m_pFormat, &QComboBox::activated, this, [this](int nIndex) {
        ApplyFormatRule();
        emit formatChosen(nIndex < kStoredFormats ? nIndex : -1);
    });
    connect(m_pAdd, &QPushButton::clicked, this, [this] { EditVariant(-1); });
    connect(
        m_pEdit, &QPushButton::clicked, this, [this] { EditVariant(m_pVariants->currentRow()); });
    connect(m_pVariants, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem* pItem) { EditVariant(m_pVariants->row(pItem)); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] {
        delete m_pVariants->takeItem(m_pVariants->currentRow());
        ApplyVariantRule();
    });
    connect(m_pVariants, &QListWidget::currentRowChanged, this, &COutputPage::ApplyVariantRule);

    ApplyFormatRule();
    ApplyVariantRule();
    new CPageKeyFilter(this);
}

void COutputPage::SetValues(const SettingsRecord& rec, const ExtraSettings& extra)
{
    m_shown = extra;
    // The run takes a stored name that the table writes, or "same"; anything else leaves
    // glaro.ini's own format, as the run's settings do.
    int nFormat = rec.format >= 0 && rec.format < kStoredFormats ? rec.format : -1;
    const FormatEntry* pEntry
        = extra.strFormat.empty() ? nullptr : FormatByName(extra.strFormat.c_str());
    if (extra.strFormat == "same") {
        nFormat = static_cast<int>(std::size(kFormatChoices)) - 1;
    } else if (pEntry != nullptr && pEntry->Write != nullptr) {
        for (int n = 0; n < static_cast<int>(std::size(kFormatChoices)); ++n) {
            const char* pszName = n == 0 ? "bmp" : n == 1 ? "jpeg" : kFormatChoices[n].pszName;
            if (n != 2 && FormatByName(pszName) == pEntry)
                nFormat = n;
        }
    }
    m_nShownFormat = nFormat;
    m_pFormat->setCurrentIndex(nFormat);
    m_pLossless->setChecked(extra.bLossless);
    m_pEffort->setValue(std::clamp(extra.nEffort, -1, 9));
    m_pChroma->setCurrentIndex(std::max(0, m_pChroma->findData(extra.nChroma)));
    m_pDepth->setCurrentIndex(std::max(0, m_pDepth->findData(extra.nDepth)));
    m_pProgressive->setChecked(extra.bJpegProgressive);
    m_pOptimize->setChecked(extra.bJpegOptimize);
    m_pBackground->setText(
        QStringLiteral("%1").arg(extra.nBackground & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper());
    m_pColour->setCurrentIndex(extra.bKeepColours ? 1 : 0);
    m_pMetadata->setCurrentIndex(std::clamp(extra.nMetadata, 0, 2));
    m_pKeepTime->setChecked(extra.bKeepTime);
    m_pFast->setChecked(extra.bFast);
    m_strShownMaxBytes
        = extra.nMaxBytes == 0 ? QString() : QString::number((extra.nMaxBytes + 1023) / 1024);
    m_pMaxBytes->setText(m_strShownMaxBytes);
    m_pVariants->clear();
    for (const std::string& strSpec : extra.vecVariants)
        ShowVariant(-1, strSpec);
    ApplyFormatRule();
    ApplyVariantRule();
}

void COutputPage::Values(ExtraSettings& extra) const
{
    const int nFormat = m_pFormat->currentIndex();
    if (nFormat == m_nShownFormat)
        extra.strFormat = m_shown.strFormat;
    else
        extra.strFormat = nFormat >= 0 ? kFormatChoices[nFormat].pszName : "";
    extra.bLossless = m_pLossless->isChecked();
    extra.nEffort = m_pEffort->value();
    extra.nChroma = m_pChroma->currentData().toInt();
    extra.nDepth = m_pDepth->currentData().toInt();
    extra.bJpegProgressive = m_pProgressive->isChecked();
    extra.bJpegOptimize = m_pOptimize->isChecked();
    bool bHex = false;
    const unsigned nBackground = m_pBackground->text().toUInt(&bHex, 16);
    extra.nBackground
        = bHex && m_pBackground->text().size() == 6 ? nBackground : m_shown.nBackground;
    extra.bKeepColours = m_pColour->currentIndex() == 1;
    extra.nMetadata = m_pMetadata->currentIndex();
    extra.bKeepTime = m_pKeepTime->isChecked();
    extra.bFast = m_pFast->isChecked();
    const QString strBudget = m_pMaxBytes->text();
    if (strBudget == m_strShownMaxBytes) {
        extra.nMaxBytes = m_shown.nMaxBytes;
    } else {
        const std::uint64_t nKb = strBudget.toULongLong();
        extra.nMaxBytes = std::min(nKb, kMaxBudgetBytes / 1024) * 1024;
    }
    extra.vecVariants.clear();
    for (int nRow = 0; nRow < m_pVariants->count(); ++nRow)
        extra.vecVariants.push_back(
            m_pVariants->item(nRow)->data(Qt::UserRole).toString().toStdString());
}

void COutputPage::ShowStoredFormat(int nFormat)
{
    m_pFormat->setCurrentIndex(nFormat >= 0 && nFormat < kStoredFormats ? nFormat : -1);
    ApplyFormatRule();
}

bool COutputPage::IsOtherFormat() const
{
    return m_pFormat->currentIndex() >= kStoredFormats;
}

void COutputPage::EditVariant(int nRow)
{
    if (nRow >= m_pVariants->count() || (nRow < 0 && m_pVariants->count() >= int(kMaxVariants)))
        return;
    const std::string strSpec = nRow < 0
        ? std::string()
        : m_pVariants->item(nRow)->data(Qt::UserRole).toString().toStdString();
    CVariantDlg dlg(strSpec, this);
    if (dlg.exec() != QDialog::Accepted || !dlg.IsValid())
        return;
    ShowVariant(nRow, dlg.Spec());
    ApplyVariantRule();
}

void COutputPage::ShowVariant(int nRow, const std::string& strSpec)
{
    QListWidgetItem* pItem = nRow < 0 ? new QListWidgetItem(m_pVariants) : m_pVariants->item(nRow);
    pItem->setData(Qt::UserRole, QString::fromStdString(strSpec));
    pItem->setText(VariantLabel(strSpec));
    // A row that does not read (a file edited by hand) says why: the run then makes the one
    // output of the settings above.
    const QString strReason = CVariantDlg::ReasonFor(strSpec);
    pItem->setToolTip(strReason.isEmpty() ? QString()
                                          : strReason + QLatin1Char('\n')
                + tr("この一覧は使われず、上の設定で1つだけ出力されます"));
    pItem->setForeground(strReason.isEmpty() ? m_pVariants->palette().text() : QBrush(Qt::red));
    if (nRow < 0)
        m_pVariants->setCurrentItem(pItem);
}

void COutputPage::ApplyFormatRule()
{
    const int nFormat = m_pFormat->currentIndex();
    const unsigned nOptions = nFormat >= 0 ? kFormatChoices[nFormat].nOptions : 0u;
    const auto show = [nOptions](unsigned nOption, std::initializer_list<QWidget*> widgets) {
        for (QWidget* pWidget : widgets) {
            // The page keeps its shape whatever the format: a hidden option keeps its place.
            QSizePolicy policy = pWidget->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            pWidget->setSizePolicy(policy);
            pWidget->setVisible((nOptions & nOption) != 0);
        }
    };
    show(kLossless, {m_pLossless});
    show(kEffort, {m_pEffortLabel, m_pEffort});
    show(kChroma, {m_pChromaLabel, m_pChroma});
    show(kDepth, {m_pDepthLabel, m_pDepth});
    show(kJpegTables, {m_pProgressive, m_pOptimize});
    show(kBackground, {m_pBackgroundLabel, m_pBackground});
}

void COutputPage::ApplyVariantRule()
{
    const bool bRow = m_pVariants->currentRow() >= 0;
    m_pAdd->setEnabled(m_pVariants->count() < int(kMaxVariants));
    m_pEdit->setEnabled(bRow);
    m_pRemove->setEnabled(bRow);
}
