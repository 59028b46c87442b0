#pragma once
// One message's intake state as an account record keeps it, for tests that
// take header lines in without an account.
#include "proxy/header_decoding.h"
#include "proxy/header_intake.h"

#include <QByteArray>
#include <cstdint>

struct IntakeState {
    QByteArray fieldName;
    std::uint16_t charset = kNoCharset;
    bool decoded = false;
    bool bodyStarted = false;
    bool ownInBody = false;
    HeaderList list;

    IntakeFields fields() { return {&fieldName, &charset, &decoded, &bodyStarted, &ownInBody, &list}; }
};
