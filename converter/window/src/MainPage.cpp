#include "MainPage.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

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

    connect(m_pUi->radioPercent, &QRadioButton::clicked, this, [this] {
        m_nSizeMode = 0;
        ApplySizeRule();
    });
    connect(m_pUi->radioSize, &QRadioButton::clicked, this, [this] {
        m_nSizeMode = 1;
        ApplySizeRule();
    });
    connect(m_pUi->btnInput, &QPushButton::clicked, this, &CMainPage::OnPickInput);
    connect(m_pUi->btnOutput, &QPushButton::clicked, this, &CMainPage::OnPickOutput);
    new CPageKeyFilter(this);
    m_nFolderWidth = m_pUi->editInput->width();
    m_nChooserX = m_pUi->btnInput->x();
}

CMainPage::~CMainPage() = default;

void CMainPage::UpdateRadios()
{
    CheckRadio({m_pUi->radioPercent, m_pUi->radioSize}, m_nSizeMode);
}

void CMainPage::ApplySizeRule()
{
    const bool bBySize = m_nSizeMode == 1;
    m_pUi->editWidth->setReadOnly(!bBySize);
    m_pUi->editHeight->setReadOnly(!bBySize);
    m_pUi->editPercent->setReadOnly(bBySize);
}

void CMainPage::WidenFolders(int nExtra)
{
    for (QLineEdit* pEdit : {m_pUi->editInput, m_pUi->editOutput})
        pEdit->resize(m_nFolderWidth + nExtra, pEdit->height());
    for (QPushButton* pButton : {m_pUi->btnInput, m_pUi->btnOutput})
        pButton->move(m_nChooserX + nExtra, pButton->y());
}

void CMainPage::OnPickInput()
{
    PickFolder(m_pUi->editInput, QStringLiteral("画像が保存されているフォルダを選択します"), false);
}

void CMainPage::OnPickOutput()
{
    PickFolder(m_pUi->editOutput, QStringLiteral("画像を出力するフォルダを選択します"), true);
}

void CMainPage::PickFolder(QLineEdit* pEdit, const QString& strTitle, bool bMayCreate)
{
    const QString strFolder = m_pDesktop->PickFolder(window(), strTitle, pEdit->text(), bMayCreate);
    if (!strFolder.isEmpty())
        pEdit->setText(strFolder);  // cancelling keeps the text
}
