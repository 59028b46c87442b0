#pragma once
// Client programs of the tests (Python's poplib scripts, fetchmail) run as
// processes while the test's event loop keeps serving them.
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A missing client program skips the test outside CI and fails it in CI.
inline QString FindProgram(const char* name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    const QByteArray ci = qgetenv("CI").toLower();
    if (path.isEmpty() && (ci == "true" || ci == "1"))
        ADD_FAILURE() << name << " is not installed";
    return path;
}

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
