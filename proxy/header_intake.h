#pragma once
// The widget-free part of the message intake: splitting header lines,
// collecting the header list of one message, the program's own header lines
// and the decisions stored in a header file.
#include "proxy/client_custom_data.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

// Prefix of every header line the program writes itself.
inline constexpr char kOwnHeaderPrefix[] = "X-Tarnock-";
// What a foreign line with that prefix is renamed to at intake.
inline constexpr char kForeignHeaderPrefix[] = "X-Foreign-Tarnock-";
// Pseudo-field holding the body lines of a TOP reply.
inline constexpr char kBodyFieldName[] = "[body]";

// Lower-cased names of the own fields as the header list holds them.
inline constexpr char kFieldMessageUidl[] = "x-tarnock-messageuidl";
inline constexpr char kFieldDeliveredTo[] = "x-tarnock-delivered-to";
inline constexpr char kFieldMessageSize[] = "x-tarnock-messagesize";
inline constexpr char kFieldAutoDecision[] = "x-tarnock-autodecision";
inline constexpr char kFieldSpamLikelihood[] = "x-tarnock-spamlikelihood";
inline constexpr char kFieldUserDecision[] = "x-tarnock-userdecision";
inline constexpr char kFieldPostProcessed[] = "x-tarnock-post-processed";

// A header line: a continuation (leading blank or tab) gives an empty name
// and the text without its leading characters of code 32 or below;
// otherwise the first colon splits name and value (value not trimmed). A
// line without a colon gives false.
bool SplitHeaderLine(const QByteArray& line, QByteArray& name, QByteArray& value);

// A line received from a server whose field name begins with "X-Tarnock-"
// (any case) becomes "X-Foreign-Tarnock-" + the rest, so only the lines the
// program writes itself carry the prefix. Other lines come back unchanged.
// Continuation lines (leading blank or tab) are never renamed.
QByteArray RenameForeignOwnLine(const QByteArray& line);

// The program's pseudo-fields ("[Body]", "[Size]", "[Script]", "[Plugin]")
// are the only names in a header list that begin with "[". A header line
// whose name begins so becomes "X-Foreign-" + the line, so no sender's field
// is ever taken for one. Other lines come back unchanged; body lines are not
// header lines and are never given to it.
inline constexpr char kForeignPseudoFieldPrefix[] = "X-Foreign-";
QByteArray RenameForeignPseudoField(const QByteArray& line);

// A value the program writes into a header file as one line: CR, LF and
// every other control character become blanks.
QByteArray SingleLineValue(const QByteArray& value);

// "Name: value" of an own line, the value made a single line.
QByteArray OwnHeaderLine(const char* name, const QByteArray& value);
// The decision number as the header file writes it: "%5.2f", always with a
// full stop. Reading back takes a full stop or a comma (files written under a
// comma locale).
QByteArray DecisionNumber(double value);

// Header list operations (names compared ignoring case).
const HeaderField* FindHeaderField(const HeaderList& list, const QByteArray& name);
bool HasHeaderField(const HeaderList& list, const char* name);
// The value of a field, or nullopt.
std::optional<QByteArray> HeaderFieldValue(const HeaderList& list, const char* name);

// The intake state of one message being collected. The account record and,
// for a stored file processed without an account, the main window keep the
// fields; this view points at whichever is in use.
struct IntakeFields {
    QByteArray* FieldName;
    std::uint16_t* Charset;
    bool* HeaderDecoded;
    bool* BodyStarted;
    bool* OwnHeaderInBody;
    HeaderList* List;
};

// What one line did to the intake.
enum class IntakeLineResult {
    BodyStarted,  // an empty line: the body begins
    Skipped,      // a line that does not split into a field
    Added,        // a field (or a continuation of one) was collected
};

// Options of a line's intake.
struct IntakeOptions {
    bool deepDecode = false;  // the DeepDecode setting
};

// The header list of one message is bounded whatever a server sends: a
// field keeps at most kMaxIntakeFieldBytes of its value (the rest is
// dropped), and a line naming a new field beyond kMaxIntakeFields is
// skipped, except the program's own fields. The header file keeps every line.
inline constexpr qsizetype kMaxIntakeFieldBytes = 64 * 1024;
inline constexpr qsizetype kMaxIntakeFields = 500;

// A stored header file keeps at most this much of a TOP reply: every later
// pass reads the file again, and a server could send a header of any size.
// The rest of the reply is read and dropped (neither stored nor collected),
// and the file says so in its own line kFieldHeaderCut.
inline constexpr qint64 kMaxStoredHeaderBytes = 1024 * 1024;
// A stored header file up to this size is read whole and split in memory;
// one past any header's size is read as it comes.
inline constexpr qint64 kMaxReplayedInMemoryBytes = 4 * kMaxStoredHeaderBytes;
inline constexpr char kOwnLineHeaderCut[] = "X-Tarnock-Header-Cut";

// Counts one line of a TOP reply as the file stores it (its bytes and CR
// LF) against the cap: true when it is taken. Once a line is dropped, every
// later one is.
bool TakeHeaderLine(qint64& taken, qint64& dropped, qsizetype lineBytes);
// The value of the own line that says how much was dropped.
QByteArray HeaderCutValue(qint64 dropped);

// A received line of a TOP reply as the header file stores it: renamed so
// only the program's own lines carry its prefix and, before the body (inBody
// false), no header line passes for a pseudo-field; then counted against the
// cap (nullopt once dropped).
std::optional<QByteArray> StoredTopLine(const QByteArray& line, bool inBody, qint64& taken, qint64& dropped);

// Collects one line (already renamed when it came from a server): the body
// switch, the split, the decoding steps, and the join into the header list.
IntakeLineResult IntakeHeaderLine(const IntakeFields& state, const QByteArray& line,
                                  const IntakeOptions& options);

// The charset conversion of a header's texts at its end: from the charset
// its Content-Type named (charset), else the one detected on its Subject,
// into the system code page. Nothing is converted when a value was decoded
// from encoded words (headerDecoded), without the text library, when the
// charsets are the same, or when the Subject to detect on has no byte 0x80
// or above (it tells nothing of the charset).
struct CharsetConversion {
    bool apply = false;
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    // The text converted, or the text itself when the conversion gives nothing.
    QByteArray converted(const QByteArray& text) const;
};
CharsetConversion HeaderCharsetConversion(bool headerDecoded, std::uint16_t charset, const QByteArray& subject);

// Clears the per-message flags at a message's beginning.
void ResetIntakeFlags(const IntakeFields& state, bool resetCharsetAndDecoded);

// Decisions read back from a header list.
struct StoredDecision {
    bool postProcessed = false;
    bool hasUserDecision = false;
    int userDecision = -1;  // 0 mail, 1 spam
    bool hasAutoDecision = false;
    std::uint8_t autoDecision = 0;
    bool hasLikelihood = false;
    float likelihood = 0.0f;
    // Any of the three decision fields present.
    bool stored() const { return hasUserDecision || hasAutoDecision || hasLikelihood; }
};
StoredDecision ReadStoredDecision(const HeaderList& list);

// "x-tarnock-userdecision": mail when the trimmed value equals "mail"
// ignoring case, spam otherwise.
bool UserDecisionIsMail(const QByteArray& value);

// The integer value of a text the way the header file's numbers are read:
// decimal, or hexadecimal after a "$"; blanks around it allowed, 0 when it is
// not a number.
std::int32_t HeaderInteger(const QByteArray& value);
