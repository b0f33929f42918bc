// SPDX-License-Identifier: GPL-3.0-or-later
#include "VariantDlg.h"

#include <algorithm>
#include <string_view>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "converter/OutputVariant.h"
#include "imaging/PictureFormats.h"
#include "store/ExtraSettings.h"

namespace {

// The format list of an output: the run's own format first, then the names the text takes.
struct VariantFormat {
    const char* pszName;  // as the text says it; empty for the run's format
    const char* pszLabel;
};

// The names become the item data of the format box: TakeFields writes them after "format=" and
// ShowFields looks them up again. A name must therefore equal the pszName that FormatOf gives for
// its format, and the entry for the run's own format must stay first, because ShowFields falls
// back to index 0.
constexpr VariantFormat kVariantFormats[] = {
    {"", QT_TRANSLATE_NOOP("CVariantDlg", "出力形式のまま")},
    {"auto", QT_TRANSLATE_NOOP("CVariantDlg", "自動判定")},
    {"bmp", "BMP"},
    {"jpeg", "JPEG"},
    {"png", "PNG"},
    {"webp", "WebP"},
    {"avif", "AVIF"},
    {"heic", "HEIC"},
    {"jxl", "JPEG XL"},
    {"tiff", "TIFF"},
};

// The reasons ParseVariantSpec gives, with their texts in the window's words; %1 stands for the
// item named in the reason.
struct VariantReason {
    const char* pszRun;
    const char* pszText;
};

// ReasonText tries the rows from the top and takes the first that fits. pszRun has to match the
// parser's wording to the letter; if that wording changes, the reason is shown untranslated. The
// macro only marks the texts for translation, and tr() looks them up when they are used.
constexpr VariantReason kVariantReasons[] = {
    {"an empty item", QT_TRANSLATE_NOOP("CVariantDlg", "空の項目があります")},
    {"unknown item %1", QT_TRANSLATE_NOOP("CVariantDlg", "%1 という項目はありません")},
    {"%1 given twice", QT_TRANSLATE_NOOP("CVariantDlg", "%1 が2回指定されています")},
    {"more than one of percent, size and fit",
        QT_TRANSLATE_NOOP("CVariantDlg", "percent、size、fit はどれか1つだけ指定できます")},
    {"percent takes a whole number from 1 to 10000",
        QT_TRANSLATE_NOOP("CVariantDlg", "percent は 1 から 10000 までの整数です")},
    {"%1 takes WIDTHxHEIGHT from 1x1 to 65535x65535",
        QT_TRANSLATE_NOOP("CVariantDlg", "%1 は 幅x高さ で、1x1 から 65535x65535 までです")},
    {"format takes a format glaro writes, or auto",
        QT_TRANSLATE_NOOP("CVariantDlg", "format は出力できる形式か auto です")},
    {"quality takes a whole number from 0 to 100",
        QT_TRANSLATE_NOOP("CVariantDlg", "quality は 0 から 100 までの整数です")},
    {"suffix takes 1 to 64 bytes of text without '/'",
        QT_TRANSLATE_NOOP("CVariantDlg", "suffix は「/」を含まない 1 から 64 バイトの文字です")},
    {"folder takes a folder below the output folder",
        QT_TRANSLATE_NOOP("CVariantDlg", "folder は出力先ディレクトリの下のフォルダです")},
    {"no-enlarge needs fit", QT_TRANSLATE_NOOP("CVariantDlg", "no-enlarge は fit と指定します")},
};

// The reason in the window's language; one the table does not know shows as the run gave it.
QString ReasonText(const std::string& strError)
{
    for (const VariantReason& reason : kVariantReasons) {
        const std::string_view pattern = reason.pszRun;
        const std::size_t nMark = pattern.find("%1");
        // A pattern without %1 has to equal the whole reason.
        if (nMark == std::string_view::npos) {
            if (strError == pattern)
                return CVariantDlg::tr(reason.pszText);
            continue;
        }
        const std::string_view head = pattern.substr(0, nMark);
        const std::string_view tail = pattern.substr(nMark + 2);
        // The strict comparison demands an item of at least one byte and keeps head and tail from
        // overlapping. For "size given twice" the head is empty and the tail has 12 bytes, so 16 -
        // 0 - 12 leaves the 4 bytes "size" as the item.
        if (strError.size() > head.size() + tail.size() && strError.starts_with(head)
            && strError.ends_with(tail)) {
            const std::string strItem
                = strError.substr(head.size(), strError.size() - head.size() - tail.size());
            return CVariantDlg::tr(reason.pszText).arg(QString::fromStdString(strItem));
        }
    }
    return QString::fromStdString(strError);
}

}  // namespace

// Creates the fields, fills them from the start text and connects the signals last, so the filling
// does not count as an edit by the user.
CVariantDlg::CVariantDlg(const std::string& strSpec, QWidget* pParent) : QDialog(pParent)
{
    setWindowTitle(tr("出力の設定"));
    auto* pGrid = new QGridLayout;
    int nRow = 0;
    // Puts the label into column 0 of the current row without moving on. The field is added
    // afterwards with nRow++, so label() has to be called before that.
    const auto label = [&](const QString& strText, QWidget* pBuddy) {
        auto* pLabel = new QLabel(strText, this);
        pLabel->setBuddy(pBuddy);
        pGrid->addWidget(pLabel, nRow, 0);
    };

    m_pSize = new QComboBox(this);
    m_pSize->setObjectName(QStringLiteral("variantSize"));
    // TakeFields, ShowFields and ApplySizeRule use these positions as the numbers 0 to 3, so the
    // items cannot be reordered here alone.
    m_pSize->addItems({tr("元の設定のまま"), tr("％指定"), tr("サイズ指定"), tr("枠に収める")});
    label(tr("サイズ"), m_pSize);
    pGrid->addWidget(m_pSize, nRow++, 1, 1, 3);

    m_pPercent = new QSpinBox(this);
    m_pPercent->setObjectName(QStringLiteral("variantPercent"));
    m_pPercent->setRange(1, 10000);
    m_pPercent->setValue(50);
    m_pPercent->setSuffix(QStringLiteral(" %"));
    label(tr("％"), m_pPercent);
    pGrid->addWidget(m_pPercent, nRow++, 1);

    m_pWidth = new QSpinBox(this);
    m_pWidth->setObjectName(QStringLiteral("variantWidth"));
    m_pHeight = new QSpinBox(this);
    m_pHeight->setObjectName(QStringLiteral("variantHeight"));
    for (QSpinBox* pSide : {m_pWidth, m_pHeight})
        pSide->setRange(1, 65535);
    m_pWidth->setValue(800);
    m_pHeight->setValue(600);
    label(tr("幅"), m_pWidth);
    // No nRow++ here: the height and its label share this row.
    pGrid->addWidget(m_pWidth, nRow, 1);
    auto* pHeightLabel = new QLabel(tr("高さ"), this);
    pHeightLabel->setBuddy(m_pHeight);
    pGrid->addWidget(pHeightLabel, nRow, 2);
    pGrid->addWidget(m_pHeight, nRow++, 3);

    m_pNoEnlarge = new QCheckBox(tr("拡大しない"), this);
    m_pNoEnlarge->setObjectName(QStringLiteral("variantNoEnlarge"));
    pGrid->addWidget(m_pNoEnlarge, nRow++, 1, 1, 3);

    m_pFormat = new QComboBox(this);
    m_pFormat->setObjectName(QStringLiteral("variantFormat"));
    for (const VariantFormat& format : kVariantFormats)
        m_pFormat->addItem(tr(format.pszLabel), QString::fromLatin1(format.pszName));
    label(tr("形式"), m_pFormat);
    pGrid->addWidget(m_pFormat, nRow++, 1, 1, 3);

    m_pQuality = new QSpinBox(this);
    m_pQuality->setObjectName(QStringLiteral("variantQuality"));
    // The value -1 lies below the real qualities 0 to 100 and means that none is given. Qt shows
    // the special text only at the minimum, so the range has to start exactly there.
    m_pQuality->setRange(-1, 100);
    m_pQuality->setValue(-1);
    m_pQuality->setSpecialValueText(tr("出力の品質のまま"));
    label(tr("品質"), m_pQuality);
    pGrid->addWidget(m_pQuality, nRow++, 1, 1, 3);

    m_pSuffix = new QLineEdit(this);
    m_pSuffix->setObjectName(QStringLiteral("variantSuffix"));
    m_pSuffix->setToolTip(tr("ファイル名の後に付ける文字 (拡張子の前)"));
    label(tr("名前に付ける文字"), m_pSuffix);
    pGrid->addWidget(m_pSuffix, nRow++, 1, 1, 3);

    m_pFolder = new QLineEdit(this);
    m_pFolder->setObjectName(QStringLiteral("variantFolder"));
    m_pFolder->setToolTip(tr("出力先ディレクトリの下のフォルダ (例: small、web/large)"));
    label(tr("フォルダ"), m_pFolder);
    pGrid->addWidget(m_pFolder, nRow++, 1, 1, 3);

    m_pSpec = new QLineEdit(this);
    m_pSpec->setObjectName(QStringLiteral("variantSpec"));
    m_pSpec->setToolTip(tr("percent=P、size=WxH、fit=WxH、no-enlarge、format=NAME、quality=Q、"
                           "suffix=TEXT、folder=PATH をカンマで区切って指定"));
    // Room for a whole text of a few items.
    m_pSpec->setMinimumWidth(m_pSpec->fontMetrics().horizontalAdvance(
        QStringLiteral("fit=1920x1080,no-enlarge,format=webp,quality=80,suffix=-large")));
    label(tr("文字列で指定"), m_pSpec);
    pGrid->addWidget(m_pSpec, nRow++, 1, 1, 3);

    m_pReason = new QLabel(this);
    m_pReason->setObjectName(QStringLiteral("variantReason"));
    m_pReason->setWordWrap(true);
    pGrid->addWidget(m_pReason, nRow++, 0, 1, 4);
    pGrid->setColumnStretch(1, 1);
    pGrid->setColumnStretch(3, 1);

    m_pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_pButtons->button(QDialogButtonBox::Cancel)->setText(tr("キャンセル"));
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pGrid);
    pLayout->addWidget(m_pButtons);

    // A new output starts at half the size.
    const std::string strStart = strSpec.empty() ? std::string("percent=50") : strSpec;
    // Without a start text that reads, the fields keep the defaults set above. TakeSpec reads the
    // text from m_pSpec, so that is set first; the call then settles the reason label, m_bValid
    // and the OK button.
    ShowFields(strStart);
    m_pSpec->setText(QString::fromStdString(strStart));
    m_pSpec->setCursorPosition(0);
    TakeSpec();

    // Setting a field from code sends the same change signals as the user does. Without this test,
    // the first field ShowFields sets would rebuild the text from fields that are only half
    // filled.
    const auto onField = [this] {
        if (!m_bShowing)
            TakeFields();
    };
    connect(m_pSize, &QComboBox::currentIndexChanged, this, onField);
    connect(m_pFormat, &QComboBox::currentIndexChanged, this, onField);
    for (QSpinBox* pSpin : {m_pPercent, m_pWidth, m_pHeight, m_pQuality})
        connect(pSpin, &QSpinBox::valueChanged, this, onField);
    connect(m_pNoEnlarge, &QCheckBox::toggled, this, onField);
    // The line edits use textEdited, which setText does not send. TakeFields can therefore rewrite
    // m_pSpec without calling TakeSpec, and typing in m_pSpec can fill the suffix and folder
    // without calling TakeFields.
    connect(m_pSuffix, &QLineEdit::textEdited, this, onField);
    connect(m_pFolder, &QLineEdit::textEdited, this, onField);
    connect(m_pSpec, &QLineEdit::textEdited, this, &CVariantDlg::TakeSpec);
}

std::string CVariantDlg::Spec() const
{
    // Returns the text as it stands, even when it does not read, so IsValid has to be asked first.
    // Text typed by hand is not rewritten.
    return m_pSpec->text().toStdString();
}

QString CVariantDlg::Reason() const
{
    return m_bValid ? QString() : m_pReason->text();
}

// Needs no window, so a text can be checked without opening one. It covers the reading only; the
// length limit is tested in ShowCheck.
QString CVariantDlg::ReasonFor(const std::string& strSpec)
{
    OutputVariant variant;
    std::string strError;
    if (ParseVariantSpec(strSpec, variant, strError))
        return {};
    return tr("この指定は使えません: %1").arg(ReasonText(strError));
}

void CVariantDlg::TakeFields()
{
    // The size choice may be what has just changed, so the fields it governs are enabled or
    // disabled first.
    ApplySizeRule();
    QStringList items;
    const QString strSize = QStringLiteral("%1x%2").arg(m_pWidth->value()).arg(m_pHeight->value());
    switch (m_pSize->currentIndex()) {
    case 1:
        items << QStringLiteral("percent=%1").arg(m_pPercent->value());
        break;
    case 2:
        items << QStringLiteral("size=") + strSize;
        break;
    case 3:
        items << QStringLiteral("fit=") + strSize;
        // The check box counts only together with fit, since the parser refuses no-enlarge without
        // it; in the other modes a box left checked is ignored.
        if (m_pNoEnlarge->isChecked())
            items << QStringLiteral("no-enlarge");
        break;
    // The run's own size adds no item, just as an empty format, a quality of -1 and empty texts
    // are left out below. With all of them unset the text is empty.
    default:
        break;
    }
    const QString strFormat = m_pFormat->currentData().toString();
    if (!strFormat.isEmpty())
        items << QStringLiteral("format=") + strFormat;
    if (m_pQuality->value() >= 0)
        items << QStringLiteral("quality=%1").arg(m_pQuality->value());
    if (!m_pSuffix->text().isEmpty())
        items << QStringLiteral("suffix=") + m_pSuffix->text();
    if (!m_pFolder->text().isEmpty())
        items << QStringLiteral("folder=") + m_pFolder->text();
    // A box of 800 by 600 with no-enlarge, WebP and quality 80 gives
    // "fit=800x600,no-enlarge,format=webp,quality=80". Only the text is rewritten from this; the
    // fields stay as the user set them.
    const std::string strSpec = items.join(QLatin1Char(',')).toStdString();
    OutputVariant variant;
    std::string strError;
    const bool bRead = ParseVariantSpec(strSpec, variant, strError);
    // What reads is shown as the run writes it back; what does not, as the fields made it.
    m_pSpec->setText(QString::fromStdString(bRead ? VariantSpecText(variant) : strSpec));
    m_pSpec->setCursorPosition(0);  // the text's start in view
    ShowCheck(bRead ? std::string() : strError);
}

void CVariantDlg::TakeSpec()
{
    OutputVariant variant;
    std::string strError;
    const std::string strSpec = m_pSpec->text().toStdString();
    // While a half-typed text does not read, the fields go on showing the last one that did. The
    // text itself is left alone, so the cursor does not jump during typing.
    if (ParseVariantSpec(strSpec, variant, strError))
        ShowFields(strSpec);
    ShowCheck(strError);
}

void CVariantDlg::ShowFields(const std::string& strSpec)
{
    OutputVariant variant;
    std::string strError;
    if (!ParseVariantSpec(strSpec, variant, strError))
        return;
    // From here to the reset at the end there must be no early return, or the fields would stop
    // updating the text.
    m_bShowing = true;
    int nSize = 0;
    // No size mode in the text means index 0, the run's size. Both fit modes, with and without
    // enlarging, end at 3 and differ only in the check box.
    if (variant.sizeMode) {
        nSize = *variant.sizeMode == SizeMode::ByPercent ? 1
            : *variant.sizeMode == SizeMode::ToSize      ? 2
                                                         : 3;
    }
    // An optional without a value compares unequal to any mode, so this is false when the text
    // gives no size.
    const bool bNoEnlarge = variant.sizeMode == SizeMode::ToFitNoEnlarge;
    m_pSize->setCurrentIndex(nSize);
    // Only the numbers the text gives are set. The others keep their values, so a width and height
    // entered earlier are still there after a text with percent.
    if (nSize == 1)
        m_pPercent->setValue(variant.nPercent);
    if (nSize >= 2) {
        m_pWidth->setValue(variant.nWidth);
        m_pHeight->setValue(variant.nHeight);
    }
    m_pNoEnlarge->setChecked(bNoEnlarge);
    QString strFormat;
    if (variant.format) {
        strFormat = variant.format->bAuto
            ? QStringLiteral("auto")
            : QString::fromLatin1(FormatOf(variant.format->format).pszName);
    }
    // findData returns -1 for a name the list does not have, and max turns that into index 0, the
    // run's own format.
    m_pFormat->setCurrentIndex(std::max(0, m_pFormat->findData(strFormat)));
    m_pQuality->setValue(variant.nQuality ? *variant.nQuality : -1);
    m_pSuffix->setText(QString::fromStdString(variant.strSuffix));
    m_pFolder->setText(QString::fromStdString(variant.strFolder));
    // Has to be called here, because the change signals that would lead to it through TakeFields
    // are ignored while m_bShowing is set.
    ApplySizeRule();
    m_bShowing = false;
}

void CVariantDlg::ApplySizeRule()
{
    const int nSize = m_pSize->currentIndex();
    m_pPercent->setEnabled(nSize == 1);
    // Indexes 2 and 3 both use width and height; disabled fields keep their values.
    m_pWidth->setEnabled(nSize >= 2);
    m_pHeight->setEnabled(nSize >= 2);
    m_pNoEnlarge->setEnabled(nSize == 3);
}

// Measures the text in m_pSpec as well as taking strError, so a caller that changes the text has
// to do so before this call. An empty strError means that the text reads.
void CVariantDlg::ShowCheck(const std::string& strError)
{
    // A preset keeps an output's text up to kMaxVariantSpec bytes.
    m_bValid = strError.empty() && m_pSpec->text().toUtf8().size() <= qsizetype(kMaxVariantSpec);
    // The text reads but is too long. The length counts UTF-8 bytes, so a kana or common kanji
    // takes three; a text of exactly kMaxVariantSpec bytes still passes.
    if (strError.empty() && !m_bValid) {
        m_pReason->setText(tr("この指定は長すぎます (%1 バイトまで)").arg(kMaxVariantSpec));
        m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    m_pReason->setText(
        m_bValid ? QString() : tr("この指定は使えません: %1").arg(ReasonText(strError)));
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(m_bValid);
}
