#pragma once
// What the end-to-end tests share: the client programs they run, a free
// port on loopback held for the test, and files read back whole.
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
