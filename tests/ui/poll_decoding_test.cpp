// Header texts of a real dovecot mailbox made readable by the text library:
// an encoded koi8-r Subject and an unlabelled Windows-1251 Subject reach the
// message list and the header list as UTF-8; without the library they stay
// as received and no charset is assigned. The cache files keep the bytes
// the server sent either way.
#include "bound_text_library.h"
#include "dovecot_fixture.h"
#include "poll_support.h"

#include "proxy/header_decoding.h"

#include <optional>

namespace {

const QByteArray kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const QByteArray kMirUtf8 = "\xD0\xBC\xD0\xB8\xD1\x80";

QByteArray Message(const QByteArray& subject, const QByteArray& extra = {})
{
    return "From: Sender <sender@example.org>\nTo: alice@example.net\nSubject: " + subject + "\n" + extra
        + "\nbody\n";
}

std::vector<QByteArray> Mailbox()
{
    return {
        Message("=?koi8-r?B?8NLJ18XU?="),
        Message("\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0"),  // Windows-1251, no charset named
        Message(kPrivetUtf8 + " \xF0\x9F\x99\x82", "Content-Type: text/plain; charset=utf-8\n"),
        Message("plain words"),
        Message("\xF0\xD2\xC9\xD7\xC5\xD4", "Content-Type: text/plain; charset=koi8-r\n"),
    };
}

class PollDecodingTest : public PollWindowTest {
protected:
    // Polls the mailbox once and gives the subjects of the rows in the
    // server's order.
    QList<QByteArray> pollSubjects()
    {
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        if (!dc || !dc->seed("alice", Mailbox(), &why)) {
            ADD_FAILURE() << why.toStdString();
            return {};
        }
        account = addAccount("alice", "alicepw", dc->port());
        if (!account || !runPass()) {
            ADD_FAILURE() << clientLog().constData();
            return {};
        }
        QList<QByteArray> subjects;
        QList<VTMessageData*> rs = rows(account);
        std::sort(rs.begin(), rs.end(), [](auto* a, auto* b) { return a->Number < b->Number; });
        for (VTMessageData* r : rs)
            subjects << r->Subject;
        return subjects;
    }

    std::unique_ptr<DovecotFixture> dc;
    ClientCustomData* account = nullptr;
};

TEST_F(PollDecodingTest, SubjectsReachTheListAsUtf8)
{
    TARNOCK_REQUIRE_DOVECOT();
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    const QList<QByteArray> subjects = pollSubjects();
    ASSERT_EQ(subjects.size(), 5);
    EXPECT_EQ(subjects[0], " " + kPrivetUtf8);
    EXPECT_EQ(subjects[1], " " + kPrivetUtf8 + " " + kMirUtf8);
    EXPECT_EQ(subjects[2], " " + kPrivetUtf8 + " \xF0\x9F\x99\x82");
    EXPECT_EQ(subjects[3], " plain words");
    EXPECT_EQ(subjects[4], " " + kPrivetUtf8);
    EXPECT_EQ(account->Charset, 15);
    // The header list handed to classification, as the log shows it at the
    // end of each header.
    const QByteArray log = clientLog();
    EXPECT_EQ(log.count("subject: " + kPrivetUtf8 + "\n"), 2) << log.constData();
    EXPECT_EQ(log.count("subject: " + kPrivetUtf8 + " " + kMirUtf8 + "\n"), 1);
    // The header files keep what the server sent.
    QByteArray headers;
    for (const QByteArray& h : files(account, "Hdr-"))
        headers += readFile(h);
    EXPECT_TRUE(headers.contains("Subject: =?koi8-r?B?8NLJ18XU?=\r\n"));
    EXPECT_TRUE(headers.contains("Subject: \xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0\r\n"));
}

TEST_F(PollDecodingTest, WithoutTheLibraryTextsStayAsReceived)
{
    TARNOCK_REQUIRE_DOVECOT();
    UnbindVexlanLibrary();
    const QList<QByteArray> subjects = pollSubjects();
    ASSERT_EQ(subjects.size(), 5);
    EXPECT_EQ(subjects[0], " =?koi8-r?B?8NLJ18XU?=");
    EXPECT_EQ(subjects[1], " \xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0");
    EXPECT_EQ(subjects[3], " plain words");
    EXPECT_EQ(subjects[4], " \xF0\xD2\xC9\xD7\xC5\xD4");
    EXPECT_EQ(account->Charset, kNoCharset);
    EXPECT_EQ(form->FHeaderCharset, kNoCharset);
}

} // namespace
