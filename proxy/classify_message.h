#pragma once
// Classification of one message by its header list. Until the rules tree is
// in the program this answers what an empty rules tree answers: no rule
// fires, likelihood 0, decision mail, so every message counts as mail.
#include "proxy/client_custom_data.h"

#include <cstdint>

// Returns the spam likelihood 0..1; *decision gets the binary decision
// (1 spam, 0 mail). account may be null (a stored file processed alone).
float ClassifyMessage(const HeaderList& list, ClientCustomData* account, std::uint8_t* decision);
