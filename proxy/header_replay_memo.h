#pragma once
// What the intake of a stored header file gave in an earlier pass, kept
// while nothing it depends on changed: the file (device, inode, size, change
// and modification times), what the row brought to it (the id and size
// from the server, the account's address and server) and the inputs of the
// verdict (the rules and the settings that judge). A periodic pass over a
// cached mailbox then reads no header again. A classification that asked a
// plug-in is not kept (the plug-in's answer is its own), unless only the
// shipped Subject checks were asked. Kept as well: the sizes a server
// listed for a file's message besides the one it recorded, once a header
// check found that message to be the file's.
//
// The memo outlives the program: a pass that changed it writes it into the
// account's folder, and the first pass after a start reads it back, so that
// this pass too reads only the headers that changed. It is read back only
// by the program that wrote it (the same program file) and only whole; the
// verdict inputs then name the rules, the settings and the files of the
// plug-ins and the text library.
#include "platform/file_stamp.h"
#include "platform/ordered_name_table.h"
#include "proxy/vt_message_data.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdint>
#include <optional>


// Everything besides the file that the intake and the classification read.
struct HeaderReplayInputs {
    QByteArray uidl;           // the row's id, written into the list when the file lacks it
    std::int32_t listSize = 0; // the server's size, likewise
    QByteArray email;          // the account's address (Delivered-To, the plug-ins' header object)
    QByteArray server;
    std::uint64_t verdictInputs = 0;  // the rules and the judging settings, as one fingerprint
    bool operator==(const HeaderReplayInputs&) const = default;
};

// What the intake left on the row and the account, and what the
// classification said.
struct HeaderReplayOutcome {
    QByteArray subject, from, to, date;
    QByteArray headerPath;
    std::int32_t size = 0;          // the row's size after the intake
    std::int32_t messageSize = 0;   // the account's, likewise
    float likelihood = 0.0f;
    std::uint8_t decision = 0;
    bool userDecided = false;       // the file holds the user's decision
    std::int32_t storedUserDecision = -1;
    bool ruleEstimateHit = false;
    std::uint16_t charset = 0xFFFF;
    bool headerDecoded = false;

    // The row's fields the intake sets (its arrival is the file's time,
    // worked out again from the stamp; its files are named by the header
    // path, which the caller sets as the row's).
    void KeepRow(const VTMessageData& row)
    {
        subject = row.Subject;
        from = row.From;
        to = row.To;
        date = row.Date;
        headerPath = row.HeaderPath;
        size = row.Size;
    }
    void RestoreRow(VTMessageData& row) const
    {
        // The row mostly holds these texts already: leave them untouched.
        const auto restore = [](QByteArray& field, const QByteArray& kept) {
            if (!field.isSharedWith(kept))
                field = kept;
        };
        restore(row.Subject, subject);
        restore(row.From, from);
        restore(row.To, to);
        restore(row.Date, date);
        row.Size = size;
    }
};

inline constexpr char kReplayMemoFileName[] = "ReplayMemo.bin";

class HeaderReplayMemo {
public:
    HeaderReplayMemo() = default;
    // It holds a pointer into its own table.
    HeaderReplayMemo(const HeaderReplayMemo&) = delete;
    HeaderReplayMemo& operator=(const HeaderReplayMemo&) = delete;
    // Reads what a pass of an earlier run kept in the account's folder
    // (kReplayMemoFileName), once, before the first pass: a file written by
    // another program (`program`: the running program's identity, empty
    // when not known), cut short, altered or not there leaves the memo
    // empty. True when this call read records.
    bool Load(const QByteArray& folder, const QByteArray& program);
    // Takes what another memo's Load read (on another thread), as if this
    // one had read it, unless this one has read already.
    void TakeLoaded(HeaderReplayMemo&& read);
    bool Loaded() const { return loaded_; }
    // The header files whose outcome is kept: f(path) for each, in the
    // order they were first kept.
    template <typename F>
    void ForEachHeaderPath(F&& f) const
    {
        records_.ForEach([&f](QByteArrayView path, const Record& r) {
            if (r.entry)
                f(path);
        });
    }
    QList<QByteArray> HeaderPaths() const;
    // Writes the memo whole into the folder (owner only; the old file stays
    // until the new one is complete) when it changed since it was read or
    // last written. False and *error when it could not be written.
    bool Save(const QByteArray& folder, const QByteArray& program, QString* error = nullptr);
    bool Changed() const { return changed_; }
    // Moves with every change of what is kept (not with a pass's looks).
    std::uint64_t Revision() const { return revision_; }

    // The outcome kept for the file when its stamp and the inputs are those
    // it was kept with; the entry counts as seen in this pass.
    const HeaderReplayOutcome* Find(const QByteArray& path, const HeaderFileStamp& stamp,
                                    const HeaderReplayInputs& inputs);
    void Keep(const QByteArray& path, const HeaderFileStamp& stamp, const HeaderReplayInputs& inputs,
              const HeaderReplayOutcome& outcome);
    // Whether the file, as it is now, goes with this size from the server:
    // it was read with it (its own recorded size was no other then), or a
    // header check found the message the server listed with it to be the
    // file's. The entry counts as seen in this pass.
    bool KnowsListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize);
    // A header check found the message the server lists with this size to
    // be the file's: a later pass listing it asks no header again. A few of
    // the latest such sizes are kept per file (a server whose sizes move
    // back and forth needs two).
    void ConfirmListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize);
    // The file's attributes as read once its stamp was taken, while the
    // file is as it was then (writing an attribute moves its change time).
    std::optional<int> Attributes(const QByteArray& path, const HeaderFileStamp& stamp);
    void KeepAttributes(const QByteArray& path, const HeaderFileStamp& stamp, int attributes);
    // Whether the file's message is due and never reviewed for the first
    // time: true once, then false in every pass that finds it so again; a
    // pass that ends without finding it so forgets it.
    bool FirstFoundNeverReviewed(const QByteArray& path);
    void Forget(const QByteArray& path)
    {
        looked_ = nullptr;
        if (records_.Remove(path))
            MarkChanged();
    }
    // A pass begins; at its end the files it did not reach are forgotten
    // (their messages left the server or the cache).
    void BeginPass() { ++pass_; }
    void EndPass();
    // This pass sees every file the last one saw, as a walk over the same
    // unchanged files would.
    void SeenAgain();
    // Outcomes kept.
    qsizetype Size() const;
    // Outcomes given back so far.
    std::uint64_t Reused() const { return reused_; }
    void CountReused(std::uint64_t n) { reused_ += n; }
    void Clear()
    {
        looked_ = nullptr;
        records_.clear();
        MarkChanged();
    }

private:
    static constexpr qsizetype kConfirmedSizesKept = 4;
    struct Entry {
        HeaderFileStamp stamp;
        HeaderReplayInputs inputs;
        HeaderReplayOutcome outcome;
        std::uint64_t pass = 0;
    };
    struct ConfirmedSizes {
        HeaderFileStamp stamp;
        QList<std::int32_t> sizes;
        std::uint64_t pass = 0;
    };
    struct KeptAttributes {
        HeaderFileStamp stamp;
        int attributes = 0;
        std::uint64_t pass = 0;
    };
    // All that is known of one file, in one place: a pass looks a file up
    // several times, and the later looks find it at hand.
    struct Record {
        std::optional<Entry> entry;
        std::optional<ConfirmedSizes> sizes;
        std::optional<KeptAttributes> attributes;
        std::optional<std::uint64_t> neverReviewed;  // the last pass that found it so
        bool Empty() const { return !entry && !sizes && !attributes && !neverReviewed; }
    };
    // The file's record, or null. The questions about one file come in a
    // row: the last record found is at hand without a lookup until the
    // table changes shape.
    Record* Look(const QByteArray& path);
    Record& Make(const QByteArray& path);
    OrderedNameTable<Record> records_;  // by path, in the order first kept
    QByteArray lookedPath_;
    Record* looked_ = nullptr;
    std::uint64_t pass_ = 0;
    std::uint64_t reused_ = 0;
    bool loaded_ = false;
    bool changed_ = false;
    std::uint64_t revision_ = 0;
    void MarkChanged()
    {
        changed_ = true;
        ++revision_;
    }
};
