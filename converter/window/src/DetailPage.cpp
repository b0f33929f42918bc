// SPDX-License-Identifier: GPL-3.0-or-later
#include "DetailPage.h"

#include <QEvent>

#include "ControlText.h"
#include "PageKeyFilter.h"
#include "RadioGroup.h"
#include "ui_DetailPage.h"

CDetailPage::CDetailPage(QWidget* pParent)
    : QWidget(pParent), m_pUi(std::make_unique<Ui::CDetailPage>())
{
    m_pUi->setupUi(this);
    m_pUi->sliderQuality->setRange(0, 100);
    LimitEditBytes(m_pUi->editAddedText, kAddedTextMaxBytes);

    const auto onFormat = [this](int nFormat) {
        m_nFormat = nFormat;
        ApplyQualityRule();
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
    ShowSliderValue();
    new CPageKeyFilter(this);
}

CDetailPage::~CDetailPage() = default;

void CDetailPage::SetValues(const SettingsRecord& rec, const ExtraSettings& extra)
{
    m_pUi->checkOrient->setChecked(extra.bOrient);
    m_nFormat = rec.format;
    m_pUi->sliderQuality->setValue(rec.quality);
    ShowSliderValue();
    m_pUi->checkHtml->setChecked(rec.makeHtml != 0);
    ApplyHtmlRule();
    m_pUi->checkOpenAfter->setChecked(rec.openAfter != 0);
    m_pUi->checkRename->setChecked(rec.rename != 0);
    ApplyRenameRule();
    const auto select = [](QComboBox* pCombo, int nIndex) {
        pCombo->setCurrentIndex(nIndex >= 0 && nIndex < pCombo->count() ? nIndex : -1);
    };
    select(m_pUi->comboTemplate, rec.templateType);
    select(m_pUi->comboPosition, rec.addedTextPosition);
    select(m_pUi->comboExisting, static_cast<int>(extra.existing));
    m_pUi->editAddedText->setText(FieldText(rec.addedText, sizeof rec.addedText));
    ApplyQualityRule();
    UpdateRadios();
}

void CDetailPage::Values(SettingsRecord& rec, ExtraSettings& extra) const
{
    extra.bOrient = m_pUi->checkOrient->isChecked();
    const int nExisting = m_pUi->comboExisting->currentIndex();
    extra.existing = nExisting > 0 ? static_cast<ExistingFile>(nExisting) : ExistingFile::Overwrite;
    rec.quality = m_pUi->sliderQuality->value();
    rec.format = m_nFormat;
    rec.makeHtml = m_pUi->checkHtml->isChecked() ? 1 : 0;
    rec.rename = m_pUi->checkRename->isChecked() ? 1 : 0;
    rec.openAfter = m_pUi->checkOpenAfter->isChecked() ? 1 : 0;
    rec.templateType = m_pUi->comboTemplate->currentIndex();
    rec.addedTextPosition = m_pUi->comboPosition->currentIndex();
    CopyToField(m_pUi->editAddedText->text(), rec.addedText, sizeof rec.addedText);
}

void CDetailPage::UpdateRadios()
{
    CheckRadio({m_pUi->radioBmp, m_pUi->radioJpeg, m_pUi->radioAuto}, m_nFormat);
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
    m_pUi->editQuality->setReadOnly(m_nFormat == 0);
}

void CDetailPage::TakeQualityFromEdit()
{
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
    if (pWatched == m_pUi->editQuality && pEvent->type() == QEvent::FocusOut)
        TakeQualityFromEdit();
    return QWidget::eventFilter(pWatched, pEvent);
}
