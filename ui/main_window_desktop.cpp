// The program and the desktop around it: starting with the desktop session
// (the autostart entry) and the mail client integration command.
#include "ui/main_window.h"

#include "platform/autostart_entry.h"
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "proxy/program_globals.h"
#include "ui/mail_integration_form.h"

#include <QAction>
#include <QFile>
#include <QMenu>

void TPOP3ServerFilterForm::SetupDesktop()
{
    connect(cmAutoStart, &QAction::triggered, this, [this] { cmAutoStartClick(); });
    cmMailClientIntegration = MenuService->addAction(tr("Mail client integration..."));
    cmMailClientIntegration->setObjectName(QStringLiteral("cmMailClientIntegration"));
    cmMailClientIntegration->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(cmMailClientIntegration, &QAction::triggered, this, [this] { cmMailClientIntegrationClick(); });
}

void TPOP3ServerFilterForm::ShowAutostartState()
{
    cmAutoStart->setChecked(AutostartEntryPresent());
}

void TPOP3ServerFilterForm::cmAutoStartClick()
{
    // The item has already taken the user's choice; the mark then shows what
    // the desktop will really do.
    const bool wanted = cmAutoStart->isChecked();
    QString error;
    const bool done = wanted
        ? WriteAutostartEntry(ProgramPaths::ProgramFolder() + ProgramPaths::ProgramName(), &error)
        : DeleteAutostartEntry(&error);
    if (!done)
        WriteLog(DateTimeText() + ": Autostart entry " + QFile::encodeName(AutostartEntryPath())
                     + " could not be " + (wanted ? "written: " : "removed: ") + error.toLocal8Bit(),
                 LogServer, 0);
    ShowAutostartState();
}

void TPOP3ServerFilterForm::cmMailClientIntegrationClick()
{
    if (ShowMessageBox(this,
                       QStringLiteral("Please, make sure that your mail client is not running.\nOtherwise the "
                                      "integration may happen to be inconsistent.\nProceed?"),
                       QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    TMailIntegrationForm form(AccountDelimiter, ConfiguredServerPort(), this);
    // The folder is named by its absolute path; the current folder stays.
    LoadIntegrationFiles(ProgramPaths::ProgramFolder() + QStringLiteral("Plugins"), &form);
    form.exec();
}
