// The intake of a TOP reply, its header file and its classification
// (fuzz_targets.h). The steps are the main window's (its intake events at a
// message's lines and end, and the replay of a stored header file), made of
// the same widget-free pieces.
#include "fuzz_input.h"
#include "fuzz_targets.h"

#include "bound_text_library.h"
#include "intake_state.h"
#include "received_message.h"

#include "classify/rule_tree.h"
#include "classify/rules_file.h"
#include "proxy/cache_store.h"
#include "proxy/download_file.h"
#include "proxy/header_decoding.h"
#include "proxy/header_intake.h"
#include "proxy/message_identity.h"
#include "proxy/stored_header.h"

#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <memory>

namespace {

// The stream repeated is kept a little past twice the stored header's cap.
constexpr qsizetype kMaxRepeated = 2 * kMaxStoredHeaderBytes + 64 * 1024;
const QByteArray kUidl = "uid-1";
const QByteArray kAddress = "alice@example.org";

// What a new user's program judges with, bound once for the run.
struct Starter {
    BoundTextLibrary text;
    RuleTree tree;
    QTemporaryDir dir;
    bool ready = false;

    Starter()
    {
        CreateHostApplication();
        LoadPlugins(QByteArray(TARNOCK_BIN_DIR));
        const RulesFileContent file = ReadRulesFile(QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf"));
        if (file.status != RulesFileStatus::Ok || !text.bound() || !dir.isValid()
            || !FindPluginInfo("BlankPeriodSignature") || !FindPluginInfo("RegularityInCertainCharOccurrences"))
            return;
        tree.LoadFromStream(file.stream);
        ready = true;
    }
};

Starter& StarterRules()
{
    static Starter starter;
    return starter;
}

struct Intake : IntakeState {
    IntakeOptions options;

    void Take(const QByteArray& line) { IntakeHeaderLine(fields(), line, options); }

    // The message's end: its own fields when the lines lacked them (the
    // size is the server's), the charset conversion, the verdict.
    HeaderVerdict End(qint64 size, const RuleTreeView& tree, QList<QByteArray>* ownLines)
    {
        const auto own = [&](const char* name, const char* field, const QByteArray& value) {
            if (HasHeaderField(list, field))
                return;
            ownLines->append(OwnHeaderLine(name, value));
            list.append({field, SingleLineValue(value)});
        };
        own("X-Tarnock-MessageUidl", kFieldMessageUidl, kUidl);
        own("X-Tarnock-Delivered-To", kFieldDeliveredTo, kAddress);
        if (size > 0)
            own("X-Tarnock-MessageSize", kFieldMessageSize, QByteArray::number(size));
        const QByteArray subject = HeaderFieldValue(list, "subject").value_or(QByteArray());
        const CharsetConversion conversion = HeaderCharsetConversion(decoded, charset, subject);
        if (conversion.apply)
            for (HeaderField& f : list)
                f.value = conversion.converted(f.value);
        return ClassifyHeaderList(list, tree);
    }
};

// The list stays within the intake's bounds: the fields a server named and
// the program's own, each value (before the charset conversion) capped.
std::string CheckBounds(const HeaderList& list)
{
    qsizetype foreign = 0;
    for (const HeaderField& f : list) {
        if (f.value.size() > kMaxIntakeFieldBytes)
            return "a header field's value past its bound";
        if (!f.name.startsWith("x-tarnock-"))
            ++foreign;
    }
    if (foreign > kMaxIntakeFields)
        return "more header fields than the bound";
    return {};
}

QByteArray FileBytes(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

std::string FuzzHeaderIntake(const std::uint8_t* data, std::size_t size)
{
    Starter& starter = StarterRules();
    if (!starter.ready)
        return "the text library, the plug-ins or the starter rules did not load";
    FuzzInput in(data, size);
    in.Repeat(kMaxRepeated);
    BoundTextLibrary::setCodePage(in.has('c') ? 1251 : 65001);
    const QByteArray& stream = in.stream;
    const QList<QByteArray> lines = CompleteLines(stream);
    const QByteArray path = QFile::encodeName(starter.dir.path()) + '/' + HeaderFileName(kUidl);

    // The TOP reply as a poll receives it: each line stored (capped,
    // renamed), then collected; the own lines and the verdict at its end.
    Intake live;
    live.options.deepDecode = in.has('d');
    ResetIntakeFlags(live.fields(), true);
    QByteArray error;
    std::unique_ptr<DownloadFile> file = DownloadFile::Create(path, &error);
    if (!file)
        return "the header file could not be made: " + error.toStdString();
    qint64 taken = 0;
    qint64 dropped = 0;
    for (const QByteArray& line : lines) {
        const std::optional<QByteArray> stored = StoredTopLine(line, live.bodyStarted, taken, dropped);
        if (!stored)
            continue;
        file->WriteLine(*stored);
        live.Take(*stored);
    }
    QList<QByteArray> ownLines;
    if (dropped > 0) {
        ownLines.append(OwnHeaderLine(kOwnLineHeaderCut, HeaderCutValue(dropped)));
        live.list.append({QByteArray(kOwnLineHeaderCut).toLower(), HeaderCutValue(dropped)});
    }
    if (std::string wrong = CheckBounds(live.list); !wrong.empty())
        return wrong;
    const HeaderVerdict first = live.End(stream.size(), starter.tree, &ownLines);
    for (const QByteArray& rule : first.trace)
        ownLines.append(OwnHeaderLine("X-Tarnock-Rule", rule));
    ownLines.append(OwnHeaderLine("X-Tarnock-AutoDecision", DecisionNumber(first.result.decision == 1 ? 1.0 : 0.0)));
    ownLines.append(OwnHeaderLine("X-Tarnock-SpamLikelihood", DecisionNumber(first.result.likelihood)));
    qint64 ownBytes = 0;
    for (const QByteArray& own : ownLines) {
        file->WriteLine(own);
        ownBytes += own.size() + 2;
    }
    if (!file->Commit(&error))
        return "the header file could not be written: " + error.toStdString();
    const QByteArray stored = FileBytes(path);
    if (stored.size() > kMaxStoredHeaderBytes + ownBytes)
        return "the header file past its bound";

    // The stored file read back as a later pass reads it: whole, split in
    // memory. The header check reads it as it comes, line by line from the
    // file: both give the same lines.
    const std::optional<QByteArray> whole = ReadWholeSmallFile(path, kMaxReplayedInMemoryBytes);
    if (!whole)
        return "the header file cannot be read back whole";
    QList<QByteArray> readBack;
    bool readBackEnded = true;
    {
        StoredLineReader reader(*whole);
        QByteArray line;
        while (reader.Next(line))
            readBack.append(line);
        readBackEnded = reader.LastLineEnded();
    }
    {
        QFile f(QFile::decodeName(path));
        if (!f.open(QIODevice::ReadOnly))
            return "the header file cannot be read back";
        StoredLineReader reader(f);
        QByteArray line;
        qsizetype i = 0;
        for (; reader.Next(line); ++i)
            if (i >= readBack.size() || readBack[i] != line)
                return "the header file read whole gives other lines than read from the file";
        if (i != readBack.size() || reader.LastLineEnded() != readBackEnded)
            return "the header file read whole gives other lines than read from the file";
    }
    Intake replay;
    replay.options = live.options;
    ResetIntakeFlags(replay.fields(), true);
    for (const QByteArray& line : readBack)
        replay.Take(line);
    if (std::string wrong = CheckBounds(replay.list); !wrong.empty())
        return wrong + " (read back)";
    QList<QByteArray> noneAdded;
    const HeaderVerdict again = replay.End(stream.size(), starter.tree, &noneAdded);
    if (!noneAdded.isEmpty())
        return "the header file read back lacks an own line the intake wrote";
    if (again.result.likelihood != first.result.likelihood || again.result.decision != first.result.decision)
        return "the header file read back is classified otherwise";
    if (again.trace != first.trace)
        return "the header file read back fires other rules";
    // The account takes the size the server gave from the file's own line.
    const QByteArray sizeLine = HeaderFieldValue(replay.list, kFieldMessageSize).value_or(QByteArray());
    if (stream.size() > 0 && stream.size() <= INT32_MAX && HeaderInteger(sizeLine) != stream.size())
        return "the header file read back gives another message size";
    const StoredDecision decision = ReadStoredDecision(replay.list);
    if (!decision.hasAutoDecision || decision.autoDecision != first.result.decision || !decision.hasLikelihood
        || std::fabs(decision.likelihood - first.result.likelihood) > 0.005f || decision.hasUserDecision
        || decision.postProcessed)
        return "the header file read back holds another decision than the one written";

    // The header check before a DELE, as a poll makes it: the same header,
    // as a TOP n 0 gives it, is the stored one, also with a line a server's
    // mailbox software adds at its end or a trace line a server puts on top;
    // a header with a Message-ID more is another. A reply whose first header
    // line the cap takes names no message.
    const QList<QByteArray> header = lines.mid(0, lines.indexOf(QByteArray()));
    qint64 checkTaken = 0;
    qint64 checkDropped = 0;
    const bool named = !header.isEmpty() && StoredTopLine(header[0], false, checkTaken, checkDropped);
    const auto check = [&](const QList<QByteArray>& reply) {
        HeaderCheck c;
        c.Begin(HeaderCheck::Purpose::Delete);
        for (const QByteArray& line : reply)
            c.Add(line);
        return c.MatchesStoredFile(path);
    };
    if (check(header) != named)
        return named ? "the header check does not find the header in its own file"
                     : "the header check takes a reply without a header for the stored one";
    if (named && !check(QList<QByteArray>(header) << "Status: RO"))
        return "the header check takes the header with a line a mailbox adds for another";
    // Lines none of the header's holds: a token the stream lacks.
    QByteArray token = "header-check";
    while (stream.contains(token))
        token += '-';
    // Whether the cap keeps the whole reply, as it kept the stored header.
    const auto keptWhole = [](const QList<QByteArray>& reply) {
        qint64 taken = 0;
        qint64 dropped = 0;
        for (const QByteArray& line : reply)
            StoredTopLine(line, false, taken, dropped);
        return dropped == 0;
    };
    const QList<QByteArray> traced = QList<QByteArray>{"Received: by " + token} + header;
    if (named && keptWhole(traced) && !check(traced))
        return "the header check takes the header with a server's trace line on top for another";
    if (check(QList<QByteArray>{"Message-ID: <" + token + ">"} + header))
        return "the header check takes another header for the stored one";
    QFile::remove(QFile::decodeName(path));
    return {};
}
