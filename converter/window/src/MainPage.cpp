// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainPage.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "ControlText.h"
#include "DesktopServices.h"
#include "PageKeyFilter.h"
#include "RadioGroup.h"
#include "ui_MainPage.h"

CMainPage::CMainPage(IDesktopServices& desktop, QWidget* pParent)
    : QWidget(pParent), m_pUi(std::make_unique<Ui::CMainPage>()), m_pDesktop(&desktop)
{
    m_pUi->setupUi(this);
    // The three number edits take digits only.
    auto* pDigits
        = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    m_pUi->editPercent->setValidator(pDigits);
    m_pUi->editWidth->setValidator(pDigits);
    m_pUi->editHeight->setValidator(pDigits);

    for (QLineEdit* pEdit : {m_pUi->editInput, m_pUi->editOutput})
        pEdit->setValidator(new CByteLimitValidator(kFolderMaxBytes, this));
    connect(m_pUi->radioPercent, &QRadioButton::clicked, this, [this] {
        m_nSizeMode = 0;
        ApplySizeRule();
    });
    connect(m_pUi->radioSize, &QRadioButton::clicked, this, [this] {
        m_nSizeMode = 1;
        ApplySizeRule();
    });
    connect(m_pUi->radioFit, &QRadioButton::clicked, this, [this] {
        m_nSizeMode = 2;
        ApplySizeRule();
    });
    connect(m_pUi->btnInput, &QPushButton::clicked, this, &CMainPage::OnPickInput);
    connect(m_pUi->btnOutput, &QPushButton::clicked, this, &CMainPage::OnPickOutput);
    new CPageKeyFilter(this);
    m_nFolderWidth = m_pUi->editInput->width();
    m_nChooserX = m_pUi->btnInput->x();
}

CMainPage::~CMainPage() = default;

void CMainPage::SetValues(const SettingsRecord& rec, const ExtraSettings& extra)
{
    m_nSizeMode = rec.resizeMode == 1 && extra.bFit ? 2 : rec.resizeMode;
    m_pUi->checkNoEnlarge->setChecked(extra.bNoEnlarge);
    m_pUi->checkRecursive->setChecked(extra.bRecursive);
    m_pUi->editInput->setText(FieldText(rec.inputFolder, sizeof rec.inputFolder));
    m_pUi->editOutput->setText(FieldText(rec.outputFolder, sizeof rec.outputFolder));
    m_pUi->editPercent->setText(QString::number(rec.percent));
    m_pUi->editWidth->setText(QString::number(rec.width));
    m_pUi->editHeight->setText(QString::number(rec.height));
    ApplySizeRule();
    UpdateRadios();
}

void CMainPage::Values(SettingsRecord& rec, ExtraSettings& extra) const
{
    rec.percent = AtoiText(m_pUi->editPercent->text());
    rec.width = AtoiText(m_pUi->editWidth->text());
    rec.height = AtoiText(m_pUi->editHeight->text());
    CopyToField(m_pUi->editOutput->text(), rec.outputFolder, sizeof rec.outputFolder);
    CopyToField(m_pUi->editInput->text(), rec.inputFolder, sizeof rec.inputFolder);
    rec.resizeMode = m_nSizeMode == 2 ? 1 : m_nSizeMode;  // glaro.ini keeps its two modes
    extra.bFit = m_nSizeMode == 2;
    extra.bNoEnlarge = m_pUi->checkNoEnlarge->isChecked();
    extra.bRecursive = m_pUi->checkRecursive->isChecked();
}

bool CMainPage::FoldersFitRecord() const
{
    return m_pUi->editInput->text().toUtf8().size() <= kFolderMaxBytes
        && m_pUi->editOutput->text().toUtf8().size() <= kFolderMaxBytes;
}

void CMainPage::SetFoldersReadOnly(bool bReadOnly)
{
    m_pUi->editInput->setReadOnly(bReadOnly);
    m_pUi->editOutput->setReadOnly(bReadOnly);
}

void CMainPage::UpdateRadios()
{
    CheckRadio({m_pUi->radioPercent, m_pUi->radioSize, m_pUi->radioFit}, m_nSizeMode);
}

void CMainPage::ApplySizeRule()
{
    const bool bBySize = m_nSizeMode == 1 || m_nSizeMode == 2;
    m_pUi->editWidth->setReadOnly(!bBySize);
    m_pUi->editHeight->setReadOnly(!bBySize);
    m_pUi->editPercent->setReadOnly(bBySize);
    m_pUi->checkNoEnlarge->setEnabled(m_nSizeMode == 2);
}

void CMainPage::WidenFolders(int nExtra)
{
    for (QLineEdit* pEdit : {m_pUi->editInput, m_pUi->editOutput})
        pEdit->resize(m_nFolderWidth + nExtra, pEdit->height());
    for (QPushButton* pButton : {m_pUi->btnInput, m_pUi->btnOutput})
        pButton->move(m_nChooserX + nExtra, pButton->y());
}

void CMainPage::SetInputFolder(const QString& strFolder)
{
    m_pUi->editInput->setText(strFolder);
}

void CMainPage::OnPickInput()
{
    PickFolder(m_pUi->editInput, tr("画像が保存されているフォルダを選択します"), false);
}

void CMainPage::OnPickOutput()
{
    PickFolder(m_pUi->editOutput, tr("画像を出力するフォルダを選択します"), true);
}

namespace {

// Where a chooser opens: the field's folder (a leading "~" standing for the home folder) when
// that is an existing folder named in full, else the home folder; never the program's working
// folder, which a relative text or an empty one would give.
QString ChooserStart(const QString& strField)
{
    QString strFolder = strField;
    if (strFolder == QStringLiteral("~") || strFolder.startsWith(QStringLiteral("~/")))
        strFolder = QDir::homePath() + strFolder.mid(1);
    if (QDir::isAbsolutePath(strFolder) && QFileInfo(strFolder).isDir())
        return strFolder;
    return QDir::homePath();
}

}  // namespace

void CMainPage::PickFolder(QLineEdit* pEdit, const QString& strTitle, bool bMayCreate)
{
    const QString strFolder
        = m_pDesktop->PickFolder(window(), strTitle, ChooserStart(pEdit->text()), bMayCreate);
    if (!strFolder.isEmpty())
        pEdit->setText(strFolder);  // cancelling keeps the text
}
