#include "ui/startup.h"

#include "platform/single_instance.h"
#include "platform/unix_signals.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <exception>
#include <sys/stat.h>

SingleInstance* ShowWindowEvent = nullptr;

bool CommandLineHasAuto(const QStringList& arguments)
{
    return arguments.join(QLatin1Char(' ')).contains(QStringLiteral("/auto"), Qt::CaseSensitive);
}

namespace {

// Start-up work done before the program entry, in module order; undone in
// reverse order at the end.
struct ModuleLifetime {
    ModuleLifetime()
    {
        CreateAccountList();
        // The text library, the host object and the plug-ins come up here
        // as they are added, before the single-instance check.
        OtherInstanceRunning = SingleInstance::SignalRunningInstance(kShowWindowEventName);
    }
    ~ModuleLifetime()
    {
        delete ShowWindowEvent;
        ShowWindowEvent = nullptr;
        DestroyAccountList();
    }
};

} // namespace

int RunTarnock(int argc, char** argv)
{
    // Cache, settings, rules and logs are the owner's alone.
    ::umask(077);

    ModuleLifetime modules;
    if (OtherInstanceRunning)
        return 0;  // the first instance shows itself

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    try {
        QApplication app(argc, argv);
        ShowWindowEvent = new SingleInstance(QString::fromLatin1(kShowWindowEventName));
        if (!ShowWindowEvent->Listen())
            return 0;  // another first start won the race and was signalled

        const bool startHidden = CommandLineHasAuto(arguments);
        TPOP3ServerFilterForm form(startHidden);
        form.FormCreate();
        QPointer<TPOP3ServerFilterForm> guard(&form);
        InstallCloseRequestHandler([guard] {
            if (guard)
                guard->close();
        });
        QApplication::setQuitOnLastWindowClosed(false);
        app.exec();
        InstallCloseRequestHandler({});
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Tarnock"), QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
