#include "ui/mail_integration_form.h"

#include "platform/ui/message_box.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
enum Column { ColClient, ColName, ColEMail, ColServer, ColPort, ColRequisites, ColIntercepted, ColFolder, ColCount };
constexpr int kAccountRole = Qt::UserRole;

QString local(const QByteArray& text)
{
    return QString::fromLocal8Bit(text);
}
} // namespace

TMailIntegrationForm::TMailIntegrationForm(char delimiter, int localPort, QWidget* parent)
    : QDialog(parent), delimiter_(delimiter), localPort_(localPort)
{
    setObjectName(QStringLiteral("MailIntegrationForm"));
    QString caption = QStringLiteral("Mail Client Integration");
    RegistryStore store;
    if (store.Load()) {
        const auto def = store.ReadValue(HKEY_LOCAL_MACHINE, "Software\\Clients\\Mail", QByteArray());
        if (def && def->data.size() <= 128 && !def->Text().isEmpty())
            caption += QStringLiteral(" (the PC's default is: %1)").arg(local(def->Text()));
    }
    setWindowTitle(caption);
    setMinimumSize(400, 200);
    resize(760, 360);

    auto* layout = new QVBoxLayout(this);
    LabelInfo = new QLabel(QStringLiteral("The following active e-mail accounts have been found on the PC:"), this);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    QFont bold = LabelInfo->font();
    bold.setBold(true);
    LabelInfo->setFont(bold);
    layout->addWidget(LabelInfo);

    ListViewMailClients = new QTreeWidget(this);
    ListViewMailClients->setObjectName(QStringLiteral("ListViewMailClients"));
    ListViewMailClients->setColumnCount(ColCount);
    ListViewMailClients->setHeaderLabels({QStringLiteral("Mail client"), QStringLiteral("Account name"),
                                          QStringLiteral("e-mail"), QStringLiteral("Server"), QStringLiteral("Port"),
                                          QStringLiteral("Account requisites"), QStringLiteral("Intercepted"),
                                          QStringLiteral("Registry folder")});
    ListViewMailClients->setRootIsDecorated(false);
    ListViewMailClients->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewMailClients->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewMailClients->setUniformRowHeights(true);
    layout->addWidget(ListViewMailClients, 1);

    LabelNoDescriptions = new QLabel(this);
    LabelNoDescriptions->setObjectName(QStringLiteral("LabelNoDescriptions"));
    LabelNoDescriptions->setWordWrap(true);
    LabelNoDescriptions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelNoDescriptions->setVisible(false);
    layout->addWidget(LabelNoDescriptions);

    LabelMore = new QLabel(QStringLiteral("Switch on the checkboxes for accounts you want protect with Tarnock. "
                                          "Clear checkboxes to restore your original e-mail settings and disable "
                                          "Tarnock."),
                           this);
    LabelMore->setObjectName(QStringLiteral("LabelMore"));
    LabelMore->setWordWrap(true);
    layout->addWidget(LabelMore);

    // Size grips in both lower corners, the buttons between them.
    auto* buttons = new QHBoxLayout;
    auto* gripLeft = new QSizeGrip(this);
    gripLeft->setObjectName(QStringLiteral("SizeGripLeft"));
    auto* gripRight = new QSizeGrip(this);
    gripRight->setObjectName(QStringLiteral("SizeGripRight"));
    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    buttons->addWidget(gripLeft, 0, Qt::AlignBottom | Qt::AlignLeft);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    buttons->addStretch(1);
    buttons->addWidget(gripRight, 0, Qt::AlignBottom | Qt::AlignRight);
    layout->addLayout(buttons);

    connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TMailIntegrationForm::~TMailIntegrationForm() = default;

const MailClientDescription* TMailIntegrationForm::findDescription(const QByteArray& mailClient) const
{
    for (const auto& d : descriptions_)
        if (d->MailClient.compare(mailClient, Qt::CaseInsensitive) == 0)
            return d.get();
    return nullptr;
}

void TMailIntegrationForm::AddMailClientDescription(const MailClientDescription& description)
{
    if (findDescription(description.MailClient))
        return;
    descriptions_.push_back(std::make_unique<MailClientDescription>(description));
    ListMailClientAccounts(HKEY_CURRENT_USER, *descriptions_.back());
}

void TMailIntegrationForm::ListMailClientAccounts(RegistryRoot root, const MailClientDescription& description)
{
    RegistryStore store;
    if (!store.Load())
        return;
    for (const MailClientAccount& a : ::ListMailClientAccounts(store, root, description)) {
        auto* row = new QTreeWidgetItem(ListViewMailClients);
        row->setText(ColClient, local(a.MailClient));
        row->setText(ColName, local(a.AccountName));
        row->setText(ColEMail, local(a.EMail));
        row->setText(ColServer, local(a.Server));
        row->setText(ColPort, local(a.Port));
        row->setText(ColRequisites, local(a.Requisites));
        row->setText(ColIntercepted, a.Intercepted ? QStringLiteral("yes") : QStringLiteral("no"));
        row->setText(ColFolder, local(a.RegistryFolder));
        row->setCheckState(ColClient, a.Intercepted ? Qt::Checked : Qt::Unchecked);
        row->setData(ColClient, kAccountRole, static_cast<int>(accounts_.size()));
        accounts_.push_back(a);
    }
    for (int c = 0; c < ColCount; ++c)
        ListViewMailClients->resizeColumnToContents(c);
}

void TMailIntegrationForm::ButtonOkClick()
{
    std::vector<MailClientChoice> choices;
    for (int i = 0; i < ListViewMailClients->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ListViewMailClients->topLevelItem(i);
        const MailClientAccount& account = accounts_.at(row->data(ColClient, kAccountRole).toInt());
        MailClientChoice c;
        c.Description = findDescription(account.MailClient);
        c.Account = account;
        c.Ticked = row->checkState(ColClient) == Qt::Checked;
        choices.push_back(c);
    }
    RegistryStore store;
    QString error;
    if (!store.Load(&error)) {
        LastResult = {};
        LastResult.Error = error;
    } else {
        LastResult = ApplyMailClientIntegration(store, choices, delimiter_, localPort_);
    }
    QStringList report;
    if (!LastResult.Error.isEmpty())
        report << QStringLiteral("The mail client settings could not be written (%1). No account was changed.")
                      .arg(LastResult.Error);
    if (!LastResult.Refused.isEmpty())
        report << QStringLiteral("These accounts were left as they are:\n") + LastResult.Refused.join(QLatin1Char('\n'));
    if (!report.isEmpty())
        ShowMessageBox(this, report.join(QStringLiteral("\n\n")), QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
    accept();
}

void TMailIntegrationForm::ShowNoDescriptions(const QString& folder, bool filesFound)
{
    const QString login = QStringLiteral("user%1pop.example.org").arg(QLatin1Char(delimiter_));
    LabelNoDescriptions->setText(
        (filesFound ? QStringLiteral("No mail client description file (*.int) in %1 could be read")
                    : QStringLiteral("No mail client description file (*.int) was found in %1"))
            .arg(QDir::toNativeSeparators(folder))
        + QStringLiteral(", so no mail client account can be listed. Description files go into that folder. "
                         "Linux mail clients keep their accounts in files of their own: set the account up in the "
                         "mail client by hand (POP3 server 127.0.0.1, port %1, user name %2, your real password).")
              .arg(localPort_)
              .arg(login));
    LabelNoDescriptions->setVisible(true);
}

void LoadIntegrationFiles(const QString& folder, TMailIntegrationForm* form)
{
    const QStringList files = IntegrationFiles(folder);
    bool loaded = false;
    for (const QString& path : files) {
        MailClientDescription d;
        if (LoadIntegrationFile(path, &d) == S_OK) {
            form->AddMailClientDescription(d);
            loaded = true;
        }
    }
    if (!loaded)
        form->ShowNoDescriptions(folder, !files.isEmpty());
}
