#pragma once
// A whole message classified the way a poll takes its header: the header
// lines through the intake (renamed as a server's lines are, decoded with
// whatever text library is bound), the program's own fields, the charset
// conversion at the header's end, then the rules with the loaded plug-ins
// reading the message through the header object. No body lines: the program
// preloads none by default. Shared by the starter rules test, the
// benchmark that judges a rules file on a corpus and the intake fuzzer.
#include "classify/classify_message.h"
#include "classify/host_objects.h"
#include "classify/plugin_loader.h"
#include "intake_state.h"
#include "proxy/header_intake.h"

#include <QByteArray>
#include <QList>

struct HeaderVerdict {
    ClassifyResult result;
    QList<QByteArray> trace;  // every trace line, in order
};

struct ReceivedVerdict : HeaderVerdict {
    QByteArray subject;  // as the message list shows them
    QByteArray from;
};

// The program's default threshold: a likelihood at or above it is not
// downloaded.
inline constexpr float kDefaultSpamThreshold = 0.5f;

inline bool HeldAsSpam(const ReceivedVerdict& v)
{
    return v.result.likelihood >= kDefaultSpamThreshold;
}

// A header list at the end of its intake, classified with the loaded
// plug-ins, which read the message through the header object.
inline HeaderVerdict ClassifyHeaderList(const HeaderList& list, const RuleTreeView& tree)
{
    // The header object answers from the main window's list when no
    // account is given.
    const QByteArray noAddress;
    HostWindowState window;
    window.IsPop3ServerActive = [] { return true; };
    window.IsNetworkBusy = [] { return true; };
    window.HeaderList = &list;
    window.ClientEMailAddress = &noAddress;
    SetHostWindowState(&window);
    SetPluginHeaderSource(nullptr);
    HeaderVerdict v;
    QList<QByteArray> pending;
    RuleTrace trace(pending, [&v](const QByteArray& line) { v.trace.append(line); });
    const PluginRuleCall plugins = &CallLoadedPluginRule;
    v.result = ClassifyMessage(tree, list, ClassifyOptions(), trace, plugins);
    SetHostWindowState(nullptr);
    return v;
}

// message: as the server hands it out (lines ended by LF or CR LF).
inline ReceivedVerdict ClassifyReceivedMessage(const QByteArray& message, const QByteArray& uidl,
                                               const RuleTreeView& tree)
{
    QList<QByteArray> lines = message.split('\n');
    qint64 size = 0;
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
        size += l.size() + 2;
    }
    IntakeState intake;
    const IntakeFields state = intake.fields();
    HeaderList& list = intake.list;
    ResetIntakeFlags(state, true);
    qint64 taken = 0, dropped = 0;
    for (const QByteArray& raw : lines) {
        const std::optional<QByteArray> stored = StoredTopLine(raw, false, taken, dropped);
        if (!stored)
            break;
        IntakeHeaderLine(state, *stored, IntakeOptions());
        if (intake.bodyStarted)
            break;
    }
    list.append({kFieldMessageUidl, uidl});
    list.append({kFieldDeliveredTo, QByteArray()});  // a login without an address
    list.append({kFieldMessageSize, QByteArray::number(size)});

    ReceivedVerdict v;
    v.subject = HeaderFieldValue(list, "subject").value_or(QByteArray());
    v.from = HeaderFieldValue(list, "from").value_or(QByteArray());
    const CharsetConversion conversion = HeaderCharsetConversion(intake.decoded, intake.charset, v.subject);
    if (conversion.apply) {
        for (HeaderField& f : list)
            f.value = conversion.converted(f.value);
        v.subject = conversion.converted(v.subject);
        v.from = conversion.converted(v.from);
    }

    static_cast<HeaderVerdict&>(v) = ClassifyHeaderList(list, tree);
    return v;
}
