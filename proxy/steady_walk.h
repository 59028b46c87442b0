#pragma once
// What a walk over a mailbox left behind when every message was cached, no
// command went to the server, nothing was written and no line was logged:
// its rows, what it added to the pass's counts, and what it read. A later
// pass whose listing, settings and verdict inputs are the same, whose
// folder reported no change and whose memo did not move, before any of its
// messages falls due, would walk to the same end: it takes the rows from
// here and logs out after UIDL.
#include "proxy/uidl_listing.h"
#include "proxy/vt_message_data.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <limits>

struct SteadyWalkRow {
    VTMessageData data;
    bool visible = false;
    std::uint8_t checkState = 0;
    std::uint8_t checkType = 0;
};

// What the walk read besides its folder's files and the memo.
struct SteadyWalkInputs {
    QList<ListedSize> sizes;
    QList<ListedUidl> uidls;
    std::uint64_t verdictInputs = 0;
    QByteArray settings;  // the other settings the walk reads, as one text
    bool operator==(const SteadyWalkInputs&) const = default;
};

// The pass's counts that a walk step adds to (the window's, shared by the
// sessions of a pass).
struct SteadyWalkCounts {
    std::int32_t unconfirmed = 0;
    std::int32_t downloadedEarlier = 0;
    int ruleEstimateFired = 0;
    int ruleEstimateAgreed = 0;
    SteadyWalkCounts operator-(const SteadyWalkCounts& o) const
    {
        return {unconfirmed - o.unconfirmed, downloadedEarlier - o.downloadedEarlier,
                ruleEstimateFired - o.ruleEstimateFired, ruleEstimateAgreed - o.ruleEstimateAgreed};
    }
    SteadyWalkCounts& operator+=(const SteadyWalkCounts& o)
    {
        unconfirmed += o.unconfirmed;
        downloadedEarlier += o.downloadedEarlier;
        ruleEstimateFired += o.ruleEstimateFired;
        ruleEstimateAgreed += o.ruleEstimateAgreed;
        return *this;
    }
};

// What the walk changed besides its rows.
struct SteadyWalkEffects {
    SteadyWalkCounts counts;  // added to the pass's counts
    std::int32_t processedBytes = 0;
    std::uint64_t reused = 0;  // memo outcomes given back
    // Left as the last message left them.
    QByteArray filePath;
    std::int32_t messageSize = 0;
    float likelihood = 0.0f;
    std::uint8_t decision = 0;
    int request = -1;
    std::uint16_t headerCharset = 0xFFFF;
    bool headerDecoded = false;
    bool ruleEstimateHit = false;
    std::int32_t lastNumber = 0;
    QByteArray lastUidl;
};

struct SteadyWalk {
    SteadyWalkInputs inputs;
    std::uint64_t folderChanges = 0;  // the folder's change number at the end of the pass
    std::uint64_t memoRevision = 0;   // the memo's, likewise
    // The earliest time (days, as the clock gives them) at which one of the
    // messages falls due for deletion.
    double dueFrom = std::numeric_limits<double>::infinity();
    QList<SteadyWalkRow> rows;
    SteadyWalkEffects effects;
};

// A walk under way, watched for whether it stays steady.
struct SteadyWalkTrack {
    bool steady = true;
    SteadyWalkInputs inputs;  // as the walk began: they must hold to its end
    std::uint64_t folderChanges = 0;
    std::uint64_t logLines = 0;
    std::uint64_t memoRevision = 0;
    SteadyWalkCounts counts;    // added by this walk's own steps
    SteadyWalkCounts stepFrom;  // the counts as the step under way began
    std::int32_t processedBytes = 0;
    std::uint64_t reused = 0;
    double dueFrom = std::numeric_limits<double>::infinity();
};
