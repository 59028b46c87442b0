/*
 * Launches and stops the TarnockS binary from a given folder for end-to-end tests. The environment
 * sets an offscreen Qt platform, the test's runtime folder and a loopback bind address. Stopping
 * sends SIGTERM to the process id, then kills the process if it has not ended within a scaled 10
 * s.
 */
#include "tarnock_process.h"

#include "qt_app.h"

#include <QDir>

#include <csignal>

bool StartTarnockProcess(QProcess& program, const QString& folder, const QString& runtime,
                         const QStringList& launcher)
{
    const QString path = QDir(folder).filePath(QStringLiteral("TarnockS"));
    if (launcher.isEmpty()) {
        program.setProgram(path);
    } else {
        program.setProgram(launcher.first());
        program.setArguments(launcher.mid(1) + QStringList{path});
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TARNOCK_BIND_ADDRESS"), QStringLiteral("127.0.0.1"));
    program.setProcessEnvironment(env);
    // Merging puts the program's stderr into the same stream as its stdout for the test to read.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start();
    return program.waitForStarted(ScaledWaitMs(10000));
}

void StopTarnockProcess(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(ScaledWaitMs(10000))) {
        program.kill();
        // After a hard kill, a fixed 2 s wait without scaling is given for the process to be
        // reaped.
        program.waitForFinished(2000);
    }
}
