// The Help menu: the About box, the acknowledgements and the two help pages
// beside the program, shown in the program's own help window.
#include "ui/main_window.h"

#include "platform/program_paths.h"
#include "proxy/vexlan_binding.h"
#include "ui/about_form.h"
#include "ui/help_window.h"
#include "ui/menu_item.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

void TPOP3ServerFilterForm::SetupHelpMenu()
{
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("Help"));
    cmAbout = AddMenuItem(help, "cmAbout", tr("About..."));
    cmAcknowledgement = AddMenuItem(help, "cmAcknowledgement", tr("Acknowledgements..."));
    help->addSeparator();
    cmStart = AddMenuItem(help, "cmStart", tr("Getting started..."));
    cmContents = AddMenuItem(help, "cmContents", tr("Contents..."), QKeySequence(Qt::Key_F1));
    // The re-classification of the cache view's mailbox lives here too.
    for (QObject* o : cmDebug->associatedObjects())
        if (auto* w = qobject_cast<QWidget*>(o); w && w != help)
            w->removeAction(cmDebug);
    help->addSeparator();
    help->addAction(cmDebug);
    connect(cmAbout, &QAction::triggered, this, [this] { cmAboutClick(); });
    connect(cmAcknowledgement, &QAction::triggered, this, [this] { cmAcknowledgementClick(); });
    connect(cmStart, &QAction::triggered, this, [this] { cmStartClick(); });
    connect(cmContents, &QAction::triggered, this, [this] { cmContentsClick(); });
}

void TPOP3ServerFilterForm::ShowHelpPage(const QString& path)
{
    // The desktop's browser may refuse to run (as root) or be missing; the
    // program's own window shows the pages either way.
    if (!HelpWindow)
        HelpWindow = new THelpWindow(this);
    HelpWindow->ShowPage(path);
}

void TPOP3ServerFilterForm::cmAboutClick()
{
    TAboutForm about(this);
    about.exec();
}

void TPOP3ServerFilterForm::cmAcknowledgementClick()
{
    TAcknowledgementsForm acknowledgements(VexlanModule != nullptr, this);
    acknowledgements.exec();
}

void TPOP3ServerFilterForm::cmStartClick()
{
    ShowHelpPage(ProgramPaths::ProgramFolder() + QStringLiteral("Html/Start.html"));
}

void TPOP3ServerFilterForm::cmContentsClick()
{
    ShowHelpPage(ProgramPaths::ProgramFolder() + QStringLiteral("Html/docs.html"));
}
