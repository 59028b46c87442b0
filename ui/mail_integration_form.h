#pragma once
// The mail client integration dialog: every POP3 account that the
// description files find, ticked when it logs in through Tarnock; OK hooks
// the newly ticked accounts and restores the unticked ones.
#include "proxy/mail_client_integration.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

class TMailIntegrationForm : public QDialog {
    Q_OBJECT
public:
    // localPort: the local POP3 server's port; delimiter: of the login.
    TMailIntegrationForm(char delimiter, int localPort, QWidget* parent = nullptr);
    ~TMailIntegrationForm() override;

    // Keeps the description unless one of its mail client is kept already,
    // and lists that client's accounts.
    void AddMailClientDescription(const MailClientDescription& description);
    void ListMailClientAccounts(RegistryRoot root, const MailClientDescription& description);
    void ButtonOkClick();
    // Says that no description came from the folder (none there, or none
    // readable), where they go, and how to set a mail client up by hand.
    void ShowNoDescriptions(const QString& folder, bool filesFound);

    QLabel* LabelInfo = nullptr;
    QTreeWidget* ListViewMailClients = nullptr;
    QLabel* LabelNoDescriptions = nullptr;
    QLabel* LabelMore = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

    // What the last OK did (tests and the report read it).
    MailClientIntegrationResult LastResult;

private:
    const MailClientDescription* findDescription(const QByteArray& mailClient) const;

    char delimiter_;
    int localPort_;
    std::vector<std::unique_ptr<MailClientDescription>> descriptions_;
    std::vector<MailClientAccount> accounts_;  // by the index each row keeps
};

// Loads every description of the folder into the dialog.
void LoadIntegrationFiles(const QString& folder, TMailIntegrationForm* form);
