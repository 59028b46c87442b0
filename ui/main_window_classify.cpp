// Classification of one message by the rules tree of the window, and where
// its trace goes: the properties dialog while it asks for it, otherwise the
// client log and the header file being received.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "classify/classify_message.h"
#include "classify/host_objects.h"
#include "classify/plugin_loader.h"
#include "proxy/program_globals.h"
#include "ui/properties_form.h"
#include "ui/virtual_rule_tree.h"

#include <QCheckBox>

float TPOP3ServerFilterForm::ClassifyMessage(const HeaderList& list, ClientCustomData* account,
                                             std::uint8_t* decision)
{
    RuleEstimateHit = false;
    // Plug-ins read the message being classified through the header object.
    SetPluginHeaderSource(account);
    RuleTrace trace(FTraceLines, [this, account](const QByteArray& line) {
        // The properties dialog being built takes the trace instead.
        if (TraceToProperties && PropertiesForm) {
            PropertiesForm->AddTraceLine(line);
            return;
        }
        WriteLog(line, LogClient, 1);
        if (account)
            WriteOwnLine(account, "X-Tarnock-Rule", line);
    });
    ClassifyOptions options;
    options.caseSensitive = CheckBoxCase->isChecked();
    options.mixBinaryAndFuzzy = MixBinaryAndFuzzy;
    options.mixWeight = MixWeight;
    options.confirmationPoll = ConfirmationPoll;
    options.estimateTarget = RuleEstimateTarget;
    const PluginRuleCall plugins = [this](const QByteArray& value, bool afterCall, float& isSpam,
                                          QByteArray& reason) {
        const bool answered = CallLoadedPluginRule(value, afterCall, isSpam, reason);
        // After the call: a plug-in may run the event loop.
        if (!PluginIsShippedSubjectCheck(value))
            FPluginAsked = true;
        return answered;
    };
    const ClassifyResult r = ::ClassifyMessage(VirtualRuleTree(VirtualTree), list, options, trace, plugins);
    RuleEstimateHit = r.ruleEstimateHit;
    if (decision)
        *decision = r.decision;
    return r.likelihood;
}
