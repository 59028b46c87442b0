#pragma once
// The main window offscreen with periodic polling on and its local POP3
// server on loopback at a free port: a real mail client logs in there with
// the combined login of a mailbox that was never polled, and its first QUIT
// starts the first poll.
#include "ui/poll_support.h"

#include "proxy/pop3_server.h"

#include <QLineEdit>

class LocalServerPollTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        form->CheckBoxPollPeriod->setChecked(true);
        form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
        form->EditServerPort->setText(QStringLiteral("0"));  // any free port
        form->ButtonStartClick();
        localPort = form->Pop3Server1->ListeningPort();
    }
    void TearDown() override
    {
        if (form)
            form->SetServerActive(false);
        PollWindowTest::TearDown();
    }

    ClientCustomData* account() const { return AccountList->AccountCount() ? AccountList->AccountAt(0) : nullptr; }

    // The first poll after the first QUIT: every message in the cache.
    bool waitForFirstPoll(int n)
    {
        return WaitUntil(
            [&] {
                ClientCustomData* a = account();
                return a && !a->ResolvedAddress.isEmpty() && !a->Busy && a->PollClient.isNull()
                    && files(a, "Msg-").size() == n;
            },
            30000);
    }

    quint16 localPort = 0;
};
