// A rules file that is not a rules file, as the user meets it: TarnockS
// starts in a program folder whose rules file has another first line. The
// program says "Incorrect file format" once it has started and goes on
// working with an empty tree while the box stays open (nobody answers it
// here): its status timer runs, a mail client logs in, the first poll
// fetches the mail and the next session receives it.
#include "real_program_fixture.h"

namespace {

using namespace real_program;

class RulesFileStartE2eTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return {DovecotFixture::peerMessage("plain.eml")}; }
    const char* rulesText() const override { return "Subject | contains | *x* | Spam | 0\n"; }

    // Replaces the rules file the fixture wrote with one of another format.
    void writeForeignRulesFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The program's terminal output so far.
    QByteArray output()
    {
        said += program.readAll();
        return said;
    }

    QByteArray said;
};

TEST_F(RulesFileStartE2eTest, AForeignRulesFileIsToldAndTheProgramKeepsWorking)
{
    struct Case {
        const char* name;
        const char* file;
        QByteArray settings;
    };
    // 34 bytes and more: the size from which the header line is looked at.
    const Case cases[] = {
        {"Default.qzf", "Default.qzf", {}},
        {"CustomRules", "mine.qzf", "CustomRules=mine.qzf\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeForeignRulesFile(c.file, "This is some other file, not rules.\r\nSecond line\r\n");
        moreSettings = c.settings;
        QDir(folder.path()).remove(QStringLiteral("TarnockS"));
        QDir(accountFolder).removeRecursively();
        said.clear();
        startProgram(false);
        ASSERT_TRUE(WaitUntil([&] { return output().contains("Tarnock 2.3 is ready"); }, 20000))
            << output().toStdString();

        // The box is up from the event loop; the program serves on.
        fetchAll(fetched.filePath(QStringLiteral("first-%1").arg(c.file)));
        ASSERT_TRUE(waitForFirstPoll(1)) << dc->log().toStdString() << output().toStdString();
        const QString second = fetched.filePath(QStringLiteral("second-%1").arg(c.file));
        fetchAll(second);
        EXPECT_EQ(ReadFile(second + "/0001.eml"), AsServed(DovecotFixture::peerMessage("plain.eml")));
        EXPECT_EQ(program.state(), QProcess::Running) << output().toStdString();
        EXPECT_FALSE(output().contains("has stopped"));
        StopTarnockProcess(program);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output().toStdString();
    }
}

} // namespace
