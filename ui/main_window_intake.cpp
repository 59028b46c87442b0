// Message intake: the lines of a TOP or RETR reply (or of a stored header
// file) become the cache file, the header list and the message row; at the
// end of a header the own lines are added and the message is classified.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "classify/rule_estimate.h"
#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "proxy/download_file.h"
#include "proxy/header_decoding.h"
#include "proxy/header_intake.h"
#include "proxy/program_globals.h"
#include "ui/properties_form.h"

#include <QApplication>

#include <unistd.h>

void TPOP3ServerFilterForm::Pop3Cli1MessageBegin(TCustomPop3Cli* Sender)
{
    if (ClientCustomData* account = PollAccount(Sender)) {
        if (account->Check.Active())
            return;  // only compared, never taken in
        account->Replaying = false;
        account->FieldName.clear();
        if (account->Request == pop3Top) {
            account->Charset = 0xFFFF;
            account->HeaderDecoded = false;
            account->HeaderBytesTaken = 0;
            account->HeaderBytesDropped = 0;
            WriteLog("\n\n\n", LogClient, 2);
            if (LogShows(LogClient, 1))
                WriteLog("Message begins " + QByteArray(60, '='), LogClient, 1);
        }
        account->BodyStarted = false;
        account->OwnHeaderInBody = false;
    }
    FHeaderFieldName.clear();
    FHeaderCharset = 0xFFFF;
    FHeaderDecoded = false;
    FBodyStarted = false;
    FOwnHeaderInBody = false;
}

void TPOP3ServerFilterForm::Pop3Cli1MessageLine(TCustomPop3Cli* Sender)
{
    ClientCustomData* account = PollAccount(Sender);
    try {
        QByteArray line;
        bool haveLine = true;
        if (!account || account->Replaying) {
            haveLine = FReplayLine != nullptr;
            if (haveLine)
                line = *FReplayLine;
        } else {
            line = Sender->LastResponse();
            if (account->Check.Active()) {
                account->Check.Add(line);
                return;
            }
            if (account->Request == pop3Top) {
                std::optional<QByteArray> stored = StoredTopLine(line, account->BodyStarted,
                                                                 account->HeaderBytesTaken, account->HeaderBytesDropped);
                if (!stored)
                    return;
                line = *stored;
            }
            if (auto* d = dynamic_cast<DownloadFile*>(account->File.get()))
                d->WriteLine(line);
            if (account->Request == pop3Retr)
                return;  // the message file keeps the message as received
        }
        if (!haveLine)
            line.clear();
        IntakeFields state = account
            ? IntakeFields{&account->FieldName, &account->Charset, &account->HeaderDecoded,
                           &account->BodyStarted, &account->OwnHeaderInBody, &account->HeaderList}
            : IntakeFields{&FHeaderFieldName, &FHeaderCharset, &FHeaderDecoded, &FBodyStarted,
                           &FOwnHeaderInBody, &FHeaderList};
        IntakeOptions options;
        options.deepDecode = DeepDecode;
        IntakeHeaderLine(state, line, options);
        if (account && account->HeaderDecoded)
            FHeaderDecoded = true;
    } catch (const std::exception& e) {
        WriteLog(QByteArray(e.what()), LogClient, 2);
    }
}

void TPOP3ServerFilterForm::Pop3Cli1MessageEnd(TCustomPop3Cli* Sender)
{
    ClientCustomData* account = PollAccount(Sender);
    if (account && (account->Request != pop3Top || account->Check.Active()))
        return;
    HeaderList& list = account ? account->HeaderList : FHeaderList;

    // The row of the message.
    VirtualStringTree* tree = VirtualTreeMessages;
    VirtualNode* node = nullptr;
    if (account) {
        node = account->MessageNode;
    } else {
        QWidget* active = QApplication::focusWidget();
        if (active == VirtualTreeCache && VirtualTreeCache->FocusedNode()) {
            tree = VirtualTreeCache;
            node = VirtualTreeCache->FocusedNode();
        } else if (active == VirtualTreeMessages && VirtualTreeMessages->FocusedNode()) {
            node = VirtualTreeMessages->FocusedNode();
        } else if (FReclassifyNode && FReclassifyTree) {
            tree = FReclassifyTree;
            node = FReclassifyNode;
        }
    }
    VTMessageData* row = node ? tree->GetNodeData<VTMessageData>(node) : nullptr;
    if (!node)
        WriteLog("VT node for message is unknown", LogClient, 2);
    else if (!row)
        WriteLog("Message data in VT node is NULL", LogClient, 2);

    if (account && account->HeaderBytesDropped > 0) {
        // Where the stored header ends short, it says so.
        const QByteArray value = HeaderCutValue(account->HeaderBytesDropped);
        WriteOwnLine(account, kOwnLineHeaderCut, value);
        list.append({QByteArray(kOwnLineHeaderCut).toLower(), value});
        account->HeaderBytesDropped = 0;
    }
    if (row) {
        // Own fields, each only once.
        if (!HasHeaderField(list, kFieldMessageUidl)) {
            if (account)
                WriteOwnLine(account, "X-Tarnock-MessageUidl", row->Uidl);
            list.append({kFieldMessageUidl, SingleLineValue(row->Uidl)});
        }
        if (!HasHeaderField(list, kFieldDeliveredTo)) {
            if (account) {
                WriteOwnLine(account, "X-Tarnock-Delivered-To", account->EMail);
                list.append({kFieldDeliveredTo, SingleLineValue(account->EMail)});
            } else if (!FClientEMailAddress.isEmpty()) {
                list.append({kFieldDeliveredTo, FClientEMailAddress});
            }
        }
        if (account) {
            if (!HasHeaderField(list, kFieldMessageSize) && row->Size > 0) {
                WriteOwnLine(account, "X-Tarnock-MessageSize", Num(row->Size));
                list.append({kFieldMessageSize, Num(row->Size)});
            }
            if (auto v = HeaderFieldValue(list, kFieldMessageSize))
                account->MessageSize = HeaderInteger(*v);
        } else if (auto v = HeaderFieldValue(list, kFieldMessageSize)) {
            row->Size = HeaderInteger(*v);
        }
    }

    const bool refreshRow = row && row->State != 0;
    // Showing a message's properties leaves the row's check box and
    // visibility as the user has them.
    const bool buildingProperties = PropertiesForm != nullptr;
    const StoredDecision stored = ReadStoredDecision(list);
    bool decisionStored = false;
    if (refreshRow) {
        if (account) {
            SetMessageRowHeader(node, row, account->FilePath);
            // While it is received the header lives under its temporary name.
            const auto* d = dynamic_cast<DownloadFile*>(account->File.get());
            // A stored header replayed in a pass was looked at already.
            const PolledCacheFiles* files = d ? nullptr : PolledCacheFilesOf(account, account->FilePath);
            row->Arrival = files ? FileDateTime(static_cast<qint64>(files->stamp.modifiedSeconds()))
                                 : FileDateTime(d ? d->TempPath() : account->FilePath);
        }
        if (auto v = HeaderFieldValue(list, "subject"))
            row->Subject = *v;
        if (auto v = HeaderFieldValue(list, "from"))
            row->From = *v;
        if (auto v = HeaderFieldValue(list, "to"))
            row->To = *v;
        if (auto v = HeaderFieldValue(list, "date"))
            row->Date = *v;
        if (auto v = HeaderFieldValue(list, kFieldMessageSize))
            row->Size = HeaderInteger(*v);

        // The properties dialog shows the classification under the current rules.
        if (OptimizeCacheBySpeed && !buildingProperties) {
            if (stored.hasUserDecision)
                row->UserDecision = stored.userDecision;
            if (stored.hasAutoDecision)
                row->AutoDecision = stored.autoDecision;
            if (stored.hasLikelihood)
                row->Likelihood = stored.likelihood;
            decisionStored = stored.stored();
        }

        // Charset conversion of the shown texts and the header list.
        const std::uint16_t charset = account ? account->Charset : FHeaderCharset;
        FHeaderCharset = charset;
        const CharsetConversion conversion
            = HeaderCharsetConversion(account ? account->HeaderDecoded : FHeaderDecoded, charset, row->Subject);
        if (conversion.apply) {
            for (QByteArray* text : {&row->Subject, &row->From, &row->To})
                *text = conversion.converted(*text);
            for (HeaderField& f : list)
                f.value = conversion.converted(f.value);
        }
        tree->InvalidateNode(node);
    }

    // Classification, unless the decision is stored (a confirmation poll
    // classifies again what is not yet post-processed).
    float likelihood = row ? row->Likelihood : 0.0f;
    std::uint8_t decision = row ? row->AutoDecision : 0;
    RuleEstimateHit = false;  // only a classification of this message sets it
    FPluginAsked = false;
    if (!decisionStored || (ConfirmationPoll && !stored.postProcessed))
        likelihood = ClassifyMessage(list, account, &decision);
    const bool userDecided = HasHeaderField(list, kFieldUserDecision);
    if (account && row && !FPluginAsked) {
        // What a later pass needs to settle the row without reading the file.
        HeaderReplayOutcome& o = FIntakeOutcome.emplace();
        o.KeepRow(*row);
        o.messageSize = account->MessageSize;
        o.likelihood = likelihood;
        o.decision = decision;
        o.userDecided = userDecided;
        o.storedUserDecision = stored.userDecision;
        o.ruleEstimateHit = RuleEstimateHit;
        o.charset = FHeaderCharset;
        o.headerDecoded = FHeaderDecoded;
    }
    SettleMessageRow(tree, node, row, account, likelihood, decision, userDecided, stored.userDecision,
                     buildingProperties);

    if (LogShows(LogClient, 2)) {
        WriteLog("Message header starts " + QByteArray(38, '~'), LogClient, 2);
        for (const HeaderField& f : list)
            WriteLog(f.name + ":" + f.value, LogClient, 2);
        WriteLog("Message header ends " + QByteArray(38, '~'), LogClient, 2);
    }
    list.clear();

    if (!node)
        throw PollError("Message data in VT node is NULL");
}

void TPOP3ServerFilterForm::SettleMessageRow(VirtualStringTree* tree, VirtualNode* node, VTMessageData* row,
                                             ClientCustomData* account, float likelihood, std::uint8_t decision,
                                             bool userDecided, std::int32_t storedUserDecision,
                                             bool buildingProperties)
{
    if (account) {
        account->Likelihood = likelihood;
        account->Decision = decision;
        // A header read again from its file writes nothing.
        if (account->File) {
            WriteOwnLine(account, "X-Tarnock-AutoDecision", DecisionNumber(decision == 1 ? 1.0 : 0.0));
            WriteOwnLine(account, "X-Tarnock-SpamLikelihood", DecisionNumber(likelihood));
        }
    }

    if (row) {
        row->Likelihood = likelihood;
        row->AutoDecision = decision;
        if (!userDecided) {
            row->UserDecision = -1;
            // The poll's count; a file shown again without a poll is no part of it.
            if (account)
                ++UnconfirmedCount;
            if (!buildingProperties) {
                tree->SetCheckStateSilently(node, likelihood > Threshold ? csCheckedNormal : csUncheckedNormal);
                if (InteractiveMode)
                    tree->SetVisible(node, true);
            }
        } else {
            tree->SetCheckType(node, 4);
            row->UserDecision = storedUserDecision == 0 ? 0 : 1;
            // The rule estimate of the cache view counts confirmed messages.
            CountRuleEstimate(RuleEstimateFiredCount, RuleEstimateAgreedCount, RuleEstimateHit,
                              row->UserDecision == 0, RuleEstimateKind);
            if (row->UserDecision == 1) {
                // Confirmed spam leaves the local mailbox; a file shown
                // again without a poll (no account) changes nothing.
                // Marked before the file goes, as a mail client's QUIT does.
                if (account && !row->MessagePath.isEmpty() && FileAge(row->MessagePath) >= 0) {
                    const QByteArray header = row->HeaderPath.isEmpty() && account ? account->FilePath
                                                                                   : row->HeaderPath;
                    FileSetAttr(header, MessageStateToAttr(FileGetAttr(header), ErasedLocally));
                    ::unlink(row->MessagePath.constData());
                    account->PolledFiles.reset();  // what the pass read of the files is old
                    row->State |= ErasedLocally;
                }
            }
        }
        tree->InvalidateNode(node);
    } else if (node && !buildingProperties) {
        tree->SetCheckStateSilently(node, likelihood > Threshold ? csCheckedNormal : csUncheckedNormal);
    }
}
