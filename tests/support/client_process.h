#pragma once
// Client programs of the tests (Python's poplib scripts, fetchmail) run as
// processes while the test's event loop keeps serving them.
#include "qt_app.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ClientRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs the program to its end; the wait pumps the event loop instead of
// blocking it.
inline ClientRun RunClient(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                           int timeoutMs = 60000)
{
    ClientRun run;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    run.finished = WaitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = p.readAll();
    return run;
}
