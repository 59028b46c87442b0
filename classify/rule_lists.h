#pragma once
// The black and the white list: two top-level OR groups of the rules tree,
// named by the settings, that the list commands fill with one "From
// contains *sender*" rule per message.
#include "classify/rule_editing.h"

#include <QByteArray>
#include <QList>
#include <QPair>

// The two lists and what differs between them.
struct RuleListKind {
    std::uint8_t kind;       // of the group and its rules
    const char* word;        // "Black" / "White": questions and dialog texts
    const char* statusWord;  // "black" / "white": status texts
    const char* starterName; // the starter rules' group for the list
};
extern const RuleListKind kBlackList;
extern const RuleListKind kWhiteList;

// A list rule's and a new list group's likelihood.
constexpr std::int32_t kListLikelihood = 90;

// The sender address in a From text: the part around the first "@" up to
// a blank, double quote, angle bracket, comma or apostrophe on either side;
// the whole text when it has no "@". domainOnly: from the "@" on.
QByteArray ExtractSenderAddress(const QByteArray& from, bool domainOnly);

// The Value of the list rule for the sender of a From text: "*" + sender +
// "*", cut to the field's 127 bytes. Taken from a received header, the
// sender cannot widen the rule: its "*", "%" and commas become "~" (one
// byte each), and a sender with a wildcard at an edge (or, not domainOnly,
// without a local part) takes the From text's neighbouring bytes up to a
// plain one at that edge, or ends the rule at the text's end.
QByteArray ListRuleValue(const QByteArray& from, bool domainOnly);

// The first top-level OR group of the kind whose Object is the name
// exactly; null when there is none (or the name is empty).
RuleNode FindListGroup(const RuleTreeEdit& tree, const QByteArray& name, std::uint8_t kind);

// The top-level OR groups of the kind, by their Object, in tree order: the
// groups the list dialog offers.
QList<QPair<QByteArray, RuleNode>> ListGroupChoices(const RuleTreeEdit& tree, std::uint8_t kind);

// A rule among the group's children whose Value is the value exactly.
bool ListHasRule(const RuleTreeEdit& tree, RuleNode group, const QByteArray& value);

// A new checked top-level OR group of the kind named name (commas made
// "~"), likelihood 90.
RuleNode AddListGroup(RuleTreeEdit& tree, const QByteArray& name, std::uint8_t kind);

// A new checked last child of the group: From contains value, likelihood 90.
RuleNode AddListRule(RuleTreeEdit& tree, RuleNode group, const QByteArray& value, std::uint8_t kind);
