// SPDX-License-Identifier: GPL-3.0-or-later
#include "DetailPage.h"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include "ControlText.h"
#include "PageKeyFilter.h"
#include "RadioGroup.h"
#include "converter/ControlId.h"
#include "converter/NamePattern.h"
#include "ui_DetailPage.h"

// Carries settings between a record and the page's controls: SetValues fills the controls and
// Values reads them back. The format lives in m_nFormat, not in the radio buttons, because a
// format chosen elsewhere leaves all three unchecked. The quality lives in the slider, and a
// number typed into its edit counts once TakeQualityFromEdit has passed it on. The Apply methods
// derive what is enabled or writable from that state, so they must run after each change made by
// code as well as after a click.
CDetailPage::CDetailPage(QWidget* pParent)
    : QWidget(pParent), m_pUi(std::make_unique<Ui::CDetailPage>())
{
    m_pUi->setupUi(this);
    m_pUi->sliderQuality->setRange(0, 100);
    LimitEditBytes(m_pUi->editAddedText, kAddedTextMaxBytes);

    // Runs on clicked, which setChecked does not emit, so SetValues and ChooseFormat send no
    // formatClicked. The state is updated before the signal, so a receiver that calls Format()
    // gets the new value.
    const auto onFormat = [this](int nFormat) {
        m_nFormat = nFormat;
        m_bOtherFormat = false;
        ApplyQualityRule();
        emit formatClicked(nFormat);
    };
    connect(m_pUi->radioBmp, &QRadioButton::clicked, this, [onFormat] { onFormat(0); });
    connect(m_pUi->radioJpeg, &QRadioButton::clicked, this, [onFormat] { onFormat(1); });
    connect(m_pUi->radioAuto, &QRadioButton::clicked, this, [onFormat] { onFormat(2); });
    connect(m_pUi->checkHtml, &QCheckBox::clicked, this, &CDetailPage::ApplyHtmlRule);
    connect(m_pUi->checkRename, &QCheckBox::clicked, this, &CDetailPage::ApplyRenameRule);

    // The edit follows every move of the slider; the slider takes the edit's number when the edit
    // loses the focus.
    connect(m_pUi->sliderQuality, &QSlider::valueChanged, this, &CDetailPage::ShowSliderValue);
    m_pUi->editQuality->installEventFilter(this);
    // The connection reports only later changes, so the edit needs its first number here.
    ShowSliderValue();

    // The pattern's field beside ファイル名の変更, which keeps its own rule when it is empty.
    auto* pPatternLabel = new QLabel(tr("名前の形式"), this);
    pPatternLabel->setObjectName(QStringLiteral("labelNamePattern"));
    m_pNamePattern = new QLineEdit(this);
    m_pNamePattern->setObjectName(QStringLiteral("editNamePattern"));
    m_pNamePattern->setProperty(kCtrlIdProperty, kIdNamePattern);
    pPatternLabel->setBuddy(m_pNamePattern);
    const QRect rename = m_pUi->checkRename->geometry();
    // The label starts 8 pixels right of the check box, but not left of 160. With a label 60 wide
    // at 160, the edit starts at 226 and is 176 wide, ending at 402; a start beyond 282 keeps the
    // minimum width of 120 and passes 402.
    const int nLabelX = std::max(rename.right() + 8, 160);
    const int nLabelWidth = pPatternLabel->sizeHint().width();
    pPatternLabel->setGeometry(nLabelX, rename.top(), nLabelWidth, rename.height());
    const int nEditX = nLabelX + nLabelWidth + 6;
    m_pNamePattern->setGeometry(nEditX, rename.center().y() - 12, std::max(120, 402 - nEditX), 25);
    QWidget::setTabOrder(m_pUi->checkRename, m_pNamePattern);  // then the seed's order goes on
    connect(m_pNamePattern, &QLineEdit::textChanged, this, &CDetailPage::ShowPatternCheck);
    ShowPatternCheck();
    new CPageKeyFilter(this);
}

CDetailPage::~CDetailPage() = default;

void CDetailPage::SetValues(const SettingsRecord& rec, const ExtraSettings& extra)
{
    m_pUi->checkOrient->setChecked(extra.bOrient);
    m_nFormat = rec.format;
    m_pUi->sliderQuality->setValue(rec.quality);
    // An unchanged slider value emits no signal, so this call replaces a number still waiting in
    // the edit.
    ShowSliderValue();
    m_pUi->checkHtml->setChecked(rec.makeHtml != 0);
    ApplyHtmlRule();
    m_pUi->checkOpenAfter->setChecked(rec.openAfter != 0);
    m_pUi->checkRename->setChecked(rec.rename != 0);
    ApplyRenameRule();
    const auto select = [](QComboBox* pCombo, int nIndex) {
        // In a list of three entries, index 3 or -2 becomes -1, which clears the selection.
        pCombo->setCurrentIndex(nIndex >= 0 && nIndex < pCombo->count() ? nIndex : -1);
    };
    select(m_pUi->comboTemplate, rec.templateType);
    select(m_pUi->comboPosition, rec.addedTextPosition);
    select(m_pUi->comboExisting, static_cast<int>(extra.existing));
    m_pUi->editAddedText->setText(FieldText(rec.addedText, sizeof rec.addedText));
    m_pNamePattern->setText(QString::fromStdString(extra.strNamePattern));
    // Must come before the two calls below, which both read the flag.
    m_bOtherFormat = false;
    ApplyQualityRule();
    UpdateRadios();
}

void CDetailPage::Values(SettingsRecord& rec, ExtraSettings& extra) const
{
    extra.bOrient = m_pUi->checkOrient->isChecked();
    const int nExisting = m_pUi->comboExisting->currentIndex();
    // The index is cast directly, so the list's order must match the values of ExistingFile.
    extra.existing = nExisting > 0 ? static_cast<ExistingFile>(nExisting) : ExistingFile::Overwrite;
    rec.quality = m_pUi->sliderQuality->value();
    // While another format is shown, this still stores the last format of the radio buttons.
    rec.format = m_nFormat;
    rec.makeHtml = m_pUi->checkHtml->isChecked() ? 1 : 0;
    rec.rename = m_pUi->checkRename->isChecked() ? 1 : 0;
    rec.openAfter = m_pUi->checkOpenAfter->isChecked() ? 1 : 0;
    rec.templateType = m_pUi->comboTemplate->currentIndex();
    rec.addedTextPosition = m_pUi->comboPosition->currentIndex();
    CopyToField(m_pUi->editAddedText->text(), rec.addedText, sizeof rec.addedText);
    // A pattern with a line break is not stored; the field has none (a paste drops them).
    extra.strNamePattern = m_pNamePattern->text().toStdString();
}

void CDetailPage::ShowOtherFormat(bool bOther)
{
    m_bOtherFormat = bOther;
    UpdateRadios();
    ApplyQualityRule();
}

void CDetailPage::ChooseFormat(int nFormat)
{
    // Set first, because ShowOtherFormat updates the radio buttons and the quality rule from it.
    m_nFormat = nFormat;
    ShowOtherFormat(false);
}

void CDetailPage::ShowPatternCheck()
{
    const QString strTokens
        = tr("出力するファイルの名前の形式。空欄のときは「ファイル名の変更」に従います。\n"
             "{name} 元のファイル名 (拡張子なし)、{ext} 元の拡張子、\n"
             "{w} {h} 出力の幅と高さ、{variant} 出力の名前、\n"
             "{n} {n:4} 通し番号、{date:%Y-%m-%d} 撮影日時 (なければ更新日時)、\n"
             "{camera} カメラの機種。「/」でフォルダを作ります (例: {date:%Y}/{name})");
    const std::string strPattern = m_pNamePattern->text().toStdString();
    const bool bValid = strPattern.empty() || IsNamePattern(strPattern);
    m_pNamePattern->setToolTip(
        bValid ? strTokens : tr("この形式は使えません。") + QLatin1Char('\n') + strTokens);
    // Starts from the palette of another edit, since this one's may still be red from an earlier
    // bad pattern.
    QPalette palette = m_pUi->editAddedText->palette();
    if (!bValid)
        palette.setColor(QPalette::Text, Qt::red);
    m_pNamePattern->setPalette(palette);
}

void CDetailPage::UpdateRadios()
{
    // The buttons stand in the order of the format numbers 0, 1 and 2; -1 matches none.
    CheckRadio(
        {m_pUi->radioBmp, m_pUi->radioJpeg, m_pUi->radioAuto}, m_bOtherFormat ? -1 : m_nFormat);
}

void CDetailPage::ApplyHtmlRule()
{
    const bool bHtml = m_pUi->checkHtml->isChecked();
    m_pUi->comboTemplate->setEnabled(bHtml);
    m_pUi->checkOpenAfter->setEnabled(bHtml);
}

void CDetailPage::ApplyRenameRule()
{
    const bool bRename = m_pUi->checkRename->isChecked();
    m_pUi->comboPosition->setEnabled(bRename);
    m_pUi->editAddedText->setReadOnly(!bRename);
}

void CDetailPage::ApplyQualityRule()
{
    // m_nFormat may still be 0 while another format is shown, so the flag is needed to keep the
    // quality writable then.
    m_pUi->editQuality->setReadOnly(m_nFormat == 0 && !m_bOtherFormat);
}

void CDetailPage::TakeQualityFromEdit()
{
    // Typing 250 moves the slider to 100, and the edit then shows 100.
    m_pUi->sliderQuality->setValue(AtoiText(m_pUi->editQuality->text()));
    ShowSliderValue();  // also when the clamped value equals the old one
}

void CDetailPage::ShowSliderValue()
{
    m_pUi->editQuality->setText(QString::number(m_pUi->sliderQuality->value()));
}

void CDetailPage::showEvent(QShowEvent* pEvent)
{
    QWidget::showEvent(pEvent);
    ApplyHtmlRule();
    m_pUi->comboPosition->setEnabled(m_pUi->checkRename->isChecked());
}

bool CDetailPage::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // Only looks on: the event still goes to the base class, so the edit handles its own loss of
    // focus.
    if (pWatched == m_pUi->editQuality && pEvent->type() == QEvent::FocusOut)
        TakeQualityFromEdit();
    return QWidget::eventFilter(pWatched, pEvent);
}
