// Guesses of a mailbox's password sent through the local server as an
// attacker would send them. The main window runs in this process with its
// local server on a free loopback port and remote clients allowed, so that
// loopback addresses other than 127.0.0.1 reach it as other machines would,
// and so that the test can hold the clock still: no wait ends unless the
// test moves it. A remote server that only judges logins counts the
// passwords that reach it; Python's poplib is the user's mail client.
#include "client_process.h"
#include "frozen_tick.h"
#include "in_process_server.h"
#include "password_judge_peer.h"
#include "platform/clock.h"
#include "proxy/password_check_queue.h"

#include <QCheckBox>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

const QByteArray kWelcome = "+OK Welcome to Tarnock POP3 server";

// A guess: USER and PASS from a source address, on a connection the test
// keeps open while the guess waits for its check.
class Guess {
public:
    Guess(const QString& source, quint16 port, const QByteArray& login, const QByteArray& password)
        : login_(login)
    {
        EXPECT_TRUE(socket_.bind(QHostAddress(source))) << source.toStdString();
        socket_.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(WaitUntil([&] { return lines() >= 1; }, 20000)) << source.toStdString();
        socket_.write("USER " + login + "\r\nPASS " + password + "\r\n");
    }
    int lines()
    {
        in_ += socket_.readAll();
        return static_cast<int>(in_.count('\n'));
    }
    // USER was answered: the session is there and its PASS is read next.
    bool greeted() { return lines() >= 2; }
    // PASS was answered.
    bool answered() { return lines() >= 3; }
    bool refused()
    {
        return answered() && in_.split('\n').value(2) == "-ERR Invalid password for user " + login_ + "\r";
    }

private:
    QByteArray login_;
    QTcpSocket socket_;
    QByteArray in_;
};

class LoginPacingE2eTest : public InProcessServerTest {
protected:
    void SetUp() override
    {
        InProcessServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        form->CheckBoxRemoteClients->setChecked(true);
    }
    // A mail client's login from the address, signed off with QUIT (no
    // poll follows: periodic polling is off); the reply to PASS.
    QByteArray logIn(const QString& source, const QByteArray& login, const QByteArray& password)
    {
        return Pop3ClientReplies(python, port, {"--source", source, "user:" + QString::fromLatin1(login),
                                                "pass:" + QString::fromLatin1(password), "quit"})
            .value(2);
    }
    static int count(std::vector<std::unique_ptr<Guess>>& guesses, bool (Guess::*what)())
    {
        int n = 0;
        for (auto& g : guesses)
            n += ((*g).*what)() ? 1 : 0;
        return n;
    }
};

// Guesses for alice's mailbox, in many spellings of it from one address, or
// in one spelling from more addresses than have a wait of their own: while
// the clock stands still only the first guess of each wait reaches the
// remote server. The user's machines are not held up meanwhile: one of them
// logs in with the password the program holds, and the machine that logged
// in before is checked at once with the password the server has now, before
// any further guess. Moving the clock by the first wait lets one more guess
// through, not more.
TEST_F(LoginPacingE2eTest, GuessesForOneMailboxShareItsWaitWhateverTheSpellingOrAddress)
{
    const QString user = QStringLiteral("127.0.0.1");
    const QString usersOtherMachine = QStringLiteral("127.0.0.3");
    struct Case {
        const char* name;
        // Each guess's source address and login; {port} stands for the
        // remote server's port.
        std::vector<std::pair<QString, QByteArray>> guesses;
        // Guesses that reach the remote server while the clock stands still.
        int checked;
    };
    std::vector<std::pair<QString, QByteArray>> spellings;
    for (const char* login : {"alice#127.0.0.1:{port}", "alice#127.1:{port}", "alice#localhost:{port}",
                              "alice#LocalHost:0{port}", "ALICE#127.0.0.1:00{port}", "Alice#127.1:000{port}",
                              "alice#127.0.0.1:0000{port}", "aLiCe#localhost:00{port}"})
        spellings.emplace_back(QStringLiteral("127.0.0.2"), login);
    std::vector<std::pair<QString, QByteArray>> addresses;
    for (int i = 1; i <= PasswordCheckQueue::kAddressesPerMailbox + 8; ++i)
        addresses.emplace_back("127.0.1." + QString::number(i), "alice#127.0.0.1:{port}");
    const Case cases[] = {
        {"many spellings from one address", spellings, 1},
        {"one spelling from many addresses", addresses, PasswordCheckQueue::kAddressesPerMailbox + 1},
    };

    // No wait ends unless the test moves the clock.
    FrozenTick frozen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordJudgePeer judge("alice", "first-pw");
        ASSERT_TRUE(judge.listen());
        const QByteArray remotePort = QByteArray::number(judge.port());
        const QByteArray login = "alice#127.0.0.1:" + remotePort;
        // The user's mail client logs in before the attack.
        ASSERT_EQ(logIn(user, login, "first-pw"), kWelcome);

        std::vector<std::unique_ptr<Guess>> guesses;
        for (const auto& [source, spelling] : c.guesses) {
            guesses.push_back(std::make_unique<Guess>(source, port, QByteArray(spelling).replace("{port}", remotePort),
                                                      "guess-" + QByteArray::number(guesses.size())));
        }
        ASSERT_TRUE(WaitUntil([&] { return count(guesses, &Guess::greeted) == int(guesses.size()); }, 20000));
        ASSERT_TRUE(WaitUntil([&] { return count(guesses, &Guess::refused) >= c.checked; }, 30000));

        // The password the program holds: no check at all.
        EXPECT_EQ(logIn(usersOtherMachine, login, "first-pw"), kWelcome);
        // The server's password changed: the machine that logged in before
        // is checked at once.
        judge.setPassword("second-pw");
        EXPECT_EQ(logIn(user, login, "second-pw"), kWelcome);
        EXPECT_EQ(judge.passwords().size(), 1 + c.checked + 1) << judge.passwords().join(' ').toStdString();
        EXPECT_EQ(judge.wrong(), c.checked);
        EXPECT_EQ(count(guesses, &Guess::answered), c.checked);

        // The first wait is over: one guess more is checked, and waits
        // longer after it.
        Clock::advanceTickForTest(PasswordCheckQueue::kFirstWaitMs);
        EXPECT_TRUE(WaitUntil([&] { return count(guesses, &Guess::refused) == c.checked + 1; }, 30000));
        // (No check now: the password is held.) A further guess let through
        // would have been checked before this login ends.
        EXPECT_EQ(logIn(user, login, "second-pw"), kWelcome);
        EXPECT_EQ(judge.wrong(), c.checked + 1) << judge.passwords().join(' ').toStdString();
        EXPECT_EQ(count(guesses, &Guess::answered), c.checked + 1);
    }
}

} // namespace
