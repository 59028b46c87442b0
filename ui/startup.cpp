#include "ui/startup.h"

#include "classify/host_objects.h"
#include "classify/plugin_loader.h"
#include "platform/open_files_limit.h"
#include "platform/single_instance.h"
#include "platform/unix_signals.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "proxy/vexlan_binding.h"
#include "ui/main_window.h"

#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "proxy/pop3_server.h"
#include "web/http_server.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>

#include <cstdio>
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
        // Without the text library the program runs on and texts stay as
        // received.
        BindVexlanLibrary();
        CreateHostApplication();
        LoadPlugins();
        OtherInstanceRunning = SingleInstance::SignalRunningInstance(kShowWindowEventName);
    }
    ~ModuleLifetime()
    {
        delete ShowWindowEvent;
        ShowWindowEvent = nullptr;
        UnloadPlugins();
        DestroyHostApplication();
        UnbindVexlanLibrary();
        DestroyAccountList();
    }
};

} // namespace

namespace {

// One line on the terminal, at once (stdout may be a pipe).
void PrintLine(FILE* stream, const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void ShowEscapedException(const QString& text)
{
    PrintLine(stderr, "Tarnock: " + text.toLocal8Bit());
    // Nobody could answer a box on the offscreen platform: the terminal line
    // is all there is.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        ShowMessageBox(nullptr, text, QStringLiteral("Tarnock"), MB_OK | MB_ICONERROR);
}

} // namespace

int RunWithApplication(int argc, char** argv, const std::function<int()>& body)
{
    // Outside the guard: the exception display needs the application object.
    QApplication app(argc, argv);
    try {
        return body();
    } catch (const std::exception& e) {
        ShowEscapedException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowEscapedException(QStringLiteral("Unknown exception"));
    }
    return 0;
}

QByteArray ReadyLine(const TPOP3ServerFilterForm& form)
{
    const TPop3Server* server = form.Pop3Server1;
    QByteArray pop3;
    if (server && server->Listening())
        pop3 = "local POP3 server on " + server->SrvAddr.toLocal8Bit() + ":"
            + QByteArray::number(server->ListeningPort());
    else if (!form.ServerNotListeningWhy.isEmpty())
        pop3 = "local POP3 server not running: " + form.ServerNotListeningWhy;
    else
        pop3 = "local POP3 server stopped";
    // The workgroup server only when it runs or was meant to.
    QByteArray http;
    const THttpServer* web = form.HttpServer;
    if (web && web->Listening())
        http = "; workgroup HTTP server on " + web->Addr.toLocal8Bit() + ":" + QByteArray::number(web->ListeningPort());
    else if (!form.HttpServerNotListeningWhy.isEmpty())
        http = "; workgroup HTTP server not running: " + form.HttpServerNotListeningWhy;
    return "Tarnock 2.3 is ready: " + pop3 + http + "; program folder "
        + QFile::encodeName(ProgramPaths::ProgramFolder()) + "; settings "
        + QFile::encodeName(form.FIniFileName);
}

QByteArray StoppedLine()
{
    return "Tarnock 2.3 has stopped";
}

int RunTarnock(int argc, char** argv)
{
    // Cache, settings, rules and logs are the owner's alone.
    ::umask(077);
    // Connections beyond the usual 1,024 open files must not take the event
    // loop's own files; the local server bounds its sessions below this.
    RaiseOpenFilesLimit();

    ModuleLifetime modules;
    if (OtherInstanceRunning)
        return 0;  // the first instance shows itself

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    return RunWithApplication(argc, argv, [&] {
        ShowWindowEvent = new SingleInstance(QString::fromLatin1(kShowWindowEventName));
        if (!ShowWindowEvent->Listen())
            return 0;  // another first start won the race and was signalled

        // A request to end that comes while the window is being built is
        // answered once the loop runs, with the window closed as usual.
        QPointer<TPOP3ServerFilterForm> window;
        bool closeWhenBuilt = false;
        InstallCloseRequestHandler([&window, &closeWhenBuilt] {
            if (window)
                window->close();
            else
                closeWhenBuilt = true;
        });
        // Ended on every way out, an escaping exception included.
        const auto endCloseRequests = qScopeGuard([] { InstallCloseRequestHandler({}); });
        // Started from a terminal, say where things are; started with the
        // session (/auto), stay quiet.
        const bool startHidden = CommandLineHasAuto(arguments);
        TPOP3ServerFilterForm form(startHidden);
        window = &form;
        form.FormCreate();
        if (!startHidden)
            PrintLine(stdout, ReadyLine(form));
        if (closeWhenBuilt)
            QMetaObject::invokeMethod(&form, [&form] { form.close(); }, Qt::QueuedConnection);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::exec();
        if (!startHidden)
            PrintLine(stdout, StoppedLine());
        return 0;
    });
}
