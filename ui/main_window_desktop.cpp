// The program and the desktop around it: starting with the desktop session
// (the autostart entry) and the mail client integration command.
#include "ui/main_window.h"

#include "platform/autostart_entry.h"
#include "platform/program_paths.h"

#include <QAction>
#include <QFile>
#include <QMenu>

void TPOP3ServerFilterForm::SetupDesktop()
{
    connect(cmAutoStart, &QAction::triggered, this, [this] { cmAutoStartClick(); });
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
}
