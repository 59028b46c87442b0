#pragma once
// What the end-to-end tests share: the client programs they run, a free
// port on loopback held for the test, and files read back whole.
#include "client_process.h"
#include "dovecot_fixture.h"
#include "reserved_port.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>

// The program's path; empty (and a failure in CI) when it is not installed.
inline QString FindProgram(const char* name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty() && DovecotFixture::inCi())
        ADD_FAILURE() << name << " is not installed";
    return path;
}

// A file's bytes, or a text that says it is missing.
inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

// The mail client of the tests: a poplib session, one command after another.
inline const QString kPop3ClientScript = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/e2e/scripts/pop3_client.py");

// One such session against the local port, run to its end: the script's
// options (--source ADDRESS, --out DIR) and commands; its replies, one per
// line.
inline QList<QByteArray> Pop3ClientReplies(const QString& python, quint16 port, const QStringList& args)
{
    ClientProcess c(python, QStringList{kPop3ClientScript, QString::number(port)} + args);
    const QByteArray out = c.finish();
    EXPECT_EQ(c.p.exitCode(), 0) << out.toStdString();
    QList<QByteArray> lines = out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
