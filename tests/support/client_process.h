#pragma once
// Client programs of the tests (Python's poplib scripts, fetchmail) run as
// processes while the test's event loop keeps serving them.
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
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

// One fetchmail run in a home of its own with these poll lines as its
// run-control file: fetchmail keeps its lock and id files in that home and
// takes a password only from a file no one else may read. As root it locks
// one system-wide pid file unless given its own, and tests running at the
// same time would refuse each other. verbose adds -v to the output.
inline ClientRun RunFetchmail(const QString& home, const QByteArray& pollLines, int timeoutMs = 60000,
                              bool verbose = true)
{
    const QString rcPath = home + QStringLiteral("/fetchmailrc");
    QFile rc(rcPath);
    if (!rc.open(QIODevice::WriteOnly) || rc.write("set no bouncemail\nset invisible\n" + pollLines) < 0
        || !rc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        ClientRun failed;
        failed.output = "cannot write " + QFile::encodeName(rcPath);
        return failed;
    }
    rc.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("FETCHMAILHOME"), home);
    QStringList args = {QStringLiteral("-f"), rcPath, QStringLiteral("--pidfile"), home + QStringLiteral("/fetchmail.pid"),
                        QStringLiteral("--nosyslog")};
    if (verbose)
        args << QStringLiteral("-v");
    return RunClient(QStandardPaths::findExecutable(QStringLiteral("fetchmail")), args, env, timeoutMs);
}

// A client program running beside the test, talked to while it runs; the
// test's event loop is not needed by the program under test (it runs in its
// own process).
class ClientProcess {
public:
    ClientProcess(const QString& program, const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
    }
    ~ClientProcess()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
    // Waits (bounded) until the program ended; its output.
    QByteArray finish(int timeoutMs = 60000)
    {
        if (!WaitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs))
            ADD_FAILURE() << "client did not finish";
        return p.readAll();
    }
    // The output lines so far, waiting (bounded) until there are n of them.
    QList<QByteArray> lines(int n, int timeoutMs = 30000)
    {
        WaitUntil([&] {
            out += p.readAll();
            return out.count('\n') >= n || p.state() == QProcess::NotRunning;
        }, timeoutMs);
        out += p.readAll();
        QList<QByteArray> l = out.split('\n');
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    }
    QProcess p;
    QByteArray out;
};
