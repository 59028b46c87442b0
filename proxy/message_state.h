#pragma once
// State of a cached message as a set of bits. HeaderCached and
// MessageCached come from the existence of the header and message files; the
// other three are kept in the header file's attributes (see cache_store.h).
#include <cstdint>

using MessageState = std::int32_t;

enum MessageStateBit : MessageState {
    HeaderCached = 1,     // the header file exists
    MessageCached = 2,    // the message file exists
    Delivered = 4,        // sent to the mail client with RETR (archive)
    DeletedOnServer = 8,  // deleted on the remote server (hidden)
    ErasedLocally = 16,   // deleted by the mail client, gone from the local mailbox (read-only)
};
