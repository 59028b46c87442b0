#pragma once
// The data of one row of the message list or the cache view. The tree owns
// one per row; ad hoc jobs work on heap copies. Copies are deep (texts by
// value); the account is referenced, never owned.
#include "proxy/message_state.h"

#include <QByteArray>
#include <cstdint>

struct ClientCustomData;

struct VTMessageData {
    MessageState State = 0;
    std::int32_t Number = 0;      // number on the server in this poll; for an account row, its message rows
    QByteArray Subject;           // for an account row: user, " @ ", server as typed
    QByteArray From;
    QByteArray To;                // for an account row: its status text
    QByteArray Date;              // Date header as received
    std::int32_t Size = 0;        // bytes
    QByteArray Uidl;
    QByteArray HeaderPath;
    QByteArray MessagePath;
    QByteArray Folder;            // a folder row of the cache view: its folder as listed on disk
    double Arrival = 0.0;         // header file's date-time in days since 1899-12-30; 0 = not known
    ClientCustomData* Account = nullptr;
    float Likelihood = 0.0f;      // 0..1
    std::uint8_t AutoDecision = 0;  // 1 spam
    // -1 none, 0 mail, 1 spam. A new row starts at 0 like every field; the
    // code that creates a row sets -1.
    std::int32_t UserDecision = 0;
};
