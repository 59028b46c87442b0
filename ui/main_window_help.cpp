// The Help menu: the About box, the acknowledgements and the two help pages
// beside the program, opened with the desktop's browser.
#include "ui/main_window.h"

#include "platform/program_paths.h"
#include "proxy/vexlan_binding.h"
#include "ui/about_form.h"
#include "ui/menu_item.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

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
    OpenHelpPage = [](const QString& path) {
        // A page missing from the program folder: nothing is shown.
        if (QFileInfo(path).isFile())
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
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
    OpenHelpPage(ProgramPaths::ProgramFolder() + QStringLiteral("Html/Start.html"));
}

void TPOP3ServerFilterForm::cmContentsClick()
{
    OpenHelpPage(ProgramPaths::ProgramFolder() + QStringLiteral("Html/docs.html"));
}
