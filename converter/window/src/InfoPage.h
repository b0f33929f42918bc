// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "情報" page: the help text and the online update button (in a build without the online
// update, the words that updates come with the system).

#include <memory>

#include <QWidget>

namespace Ui {
class CInfoPage;
}

class CInfoPage : public QWidget {
    Q_OBJECT
public:
    explicit CInfoPage(QWidget* pParent);
    ~CInfoPage() override;  // out of line: Ui::CInfoPage is incomplete here

    // The help text: lines ending with CR LF, the last one included.
    [[nodiscard]] static QString HelpText();
    // What the page says in place of the update button in a build without the online update.
    [[nodiscard]] static QString UpdatesWithSystemText();

signals:
    void updateRequested();  // the online update button was clicked

private:
    std::unique_ptr<Ui::CInfoPage> m_pUi;  // from resources/InfoPage.ui
};
