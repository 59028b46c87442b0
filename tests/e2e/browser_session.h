#pragma once
// Debian's chromium, headless, driven step by step by chromedriver through
// tests/e2e/scripts/browser.py: a fresh profile each run, stopped with its
// driver at the end. Screenshots go to build/screenshots/<area>.
#include "dovecot_fixture.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline const QString kE2eScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/e2e/scripts");

// Why no browser can run here; empty when chromium and its driver are there.
inline QString BrowserMissing()
{
    for (const char* name : {"chromium", "chromedriver", "python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            return QString::fromLatin1(name) + QStringLiteral(" is not installed");
    return QString();
}

// Skips the test where no browser can run, or fails it in CI, which has one.
#define TARNOCK_REQUIRE_BROWSER()                                                                                  \
    do {                                                                                                           \
        const QString missingBrowser = BrowserMissing();                                                           \
        if (!missingBrowser.isEmpty()) {                                                                           \
            if (DovecotFixture::inCi())                                                                            \
                FAIL() << "the browser is required in CI: " << missingBrowser.toStdString();                       \
            GTEST_SKIP() << missingBrowser.toStdString()                                                           \
                         << "; install chromium and chromium-driver to run this test";                             \
        }                                                                                                          \
    } while (0)

// Runs the steps (see browser.py) in one browser session; the result of
// each, parsed (null where a step failed to report).
inline QList<QJsonValue> RunBrowser(const QString& shotsArea, const QStringList& steps)
{
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{kE2eScripts + "/browser.py", "--shots",
                                                   QStringLiteral(TARNOCK_BIN_DIR "/../screenshots/") + shotsArea}
                                           + steps);
    EXPECT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QList<QJsonValue> results;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            results.append(QJsonDocument::fromJson("[" + line + "]").array().at(0));
    EXPECT_EQ(results.size(), steps.size());
    while (results.size() < steps.size())
        results.append(QJsonValue());
    return results;
}
