#pragma once
// The program TarnockS as a user runs it: in a program folder of its own
// with a rules file made by the program's own writer, a private dovecot
// holding alice's mailbox, and Python's poplib as the mail client. A
// mail client's first QUIT on the never-polled account starts the first poll.
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"
#include "dovecot_fixture.h"
#include "e2e_support.h"
#include "served_text.h"
#include "proxy/cache_store.h"
#include "qt_app.h"
#include "tarnock_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <vector>

namespace real_program {

inline const QString kScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts");

class RealProgramTest : public ::testing::Test {
protected:
    // What dovecot holds for alice, and the rules tree as text.
    virtual std::vector<QByteArray> mailbox() const = 0;
    virtual const char* rulesText() const = 0;

    void SetUp() override
    {
        EnsureCoreApplication();
        TARNOCK_REQUIRE_DOVECOT();
        python = FindProgram("python3");
        if (python.isEmpty())
            GTEST_SKIP() << "python3 is not installed";
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        ASSERT_TRUE(dc) << why.toStdString();
        ASSERT_TRUE(dc->seed("alice", mailbox(), &why)) << why.toStdString();
        const QByteArray remote = "127.0.0.1:" + QByteArray::number(dc->port());
        login = "alice#" + remote;
        accountFolder = folder.filePath("Cache/") + QString::fromLocal8Bit(SafeFileId(remote)) + "/alice/";

        // The rules file beside the program, made by the program's writer.
        RuleTree rules;
        ASSERT_TRUE(ParseRuleTreeText(rulesText(), rules, &why)) << why.toStdString();
        ASSERT_TRUE(WriteRulesFile(folder.filePath("Default.qzf"), {0, 1, 2, 3, 4}, rules.SaveToStream(), &why));
        port = ReservedPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { StopTarnockProcess(program); }

    // Starts TarnockS with periodic polling on (so a never-polled account's
    // first QUIT asks for a poll) and, unless the test changed it, a day of
    // retention on the server.
    void startProgram(bool interactive)
    {
        QFile ini(folder.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=1\nServerPort=" + QByteArray::number(port)
                  + "\nUseCheckPeriod=1\nCheckPeriod=100\n" + retentionSettings + "InteractiveMode="
                  + (interactive ? "1" : "0") + "\n" + moreSettings);
        ini.close();
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/TarnockS"), folder.filePath("TarnockS")));
        ASSERT_TRUE(StartTarnockProcess(program, folder.path(), runtime.path(), launcher));
        ASSERT_TRUE(WaitUntil([&] { return greets(); }, 20000)) << program.readAll().toStdString();
    }
    bool greets()
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(200) && s.waitForReadyRead(2000)
            && s.readAll().startsWith("+OK Tarnock POP3 server ready");
    }
    // One poplib session fetching the whole mailbox into out.
    void fetchAll(const QString& out)
    {
        QProcess c;
        c.setProcessChannelMode(QProcess::MergedChannels);
        c.start(python, {kScripts + "/pop3_fetch_all.py", QString::number(port), QString::fromLatin1(login),
                         QStringLiteral("alicepw"), out});
        ASSERT_TRUE(WaitUntil([&] { return c.state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(c.exitCode(), 0) << c.readAll().toStdString();
    }
    QStringList cacheFiles(const char* prefix) const
    {
        return QDir(accountFolder).entryList({QString::fromLatin1(prefix) + "*"}, QDir::Files | QDir::Hidden,
                                             QDir::Name);
    }
    // The first poll: every header is in the cache and the poll has logged
    // out of dovecot (the password check was the session before it).
    bool waitForFirstPoll(int downloads)
    {
        return WaitUntil(
            [&] {
                return cacheFiles("Hdr-").size() == static_cast<qsizetype>(mailbox().size())
                    && cacheFiles("Msg-").size() == downloads
                    && dc->log().count("Logged out") >= 2;
            },
            30000);
    }
    // Every session that logged in to dovecot has ended there: the last
    // poll's QUIT was answered.
    bool dovecotSessionsOver() const
    {
        int open = 0;
        for (const QByteArray& line : dc->log().split('\n')) {
            if (line.contains(": Login: user=<"))
                ++open;
            else if (line.contains(" pop3(") && line.contains(": Disconnected"))
                --open;
        }
        return open == 0;
    }
    // The header files' own lines from the first trace line on, by subject.
    QMap<QByteArray, QByteArray> verdicts() const
    {
        QMap<QByteArray, QByteArray> out;
        for (const QString& name : cacheFiles("Hdr-")) {
            const QByteArray h = ReadFile(accountFolder + name);
            const qsizetype s = h.indexOf("\r\nSubject: ") + 11;
            out.insert(h.mid(s, h.indexOf("\r\n", s) - s), h.mid(h.indexOf("X-Tarnock-Rule:")));
        }
        return out;
    }

    // Settings a test changes before startProgram.
    QByteArray retentionSettings = "UseRetentionPeriod=1\nRetentionPeriod=1\n";
    QByteArray moreSettings;
    // Starts the program when set (see StartTarnockProcess).
    QStringList launcher;

    QString python;
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/tarnock-e2e-XXXXXX")};
    QTemporaryDir runtime;
    QTemporaryDir fetched;
    std::unique_ptr<DovecotFixture> dc;
    QByteArray login;
    QString accountFolder;
    quint16 port = 0;
    QProcess program;
};

} // namespace real_program
