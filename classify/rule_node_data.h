#pragma once
// The record of one node of the rules tree: a rule (a test of one header
// field, of the message size or of a plug-in's answer) or a group (an OR or
// AND group of rules and groups). A plain record, zero-filled when the tree
// makes a node; the run-time fields hold the last classification's results.
#include <QByteArray>

#include <cstdint>

constexpr int kRuleTextSize = 128;  // the two text fields hold at most 127 bytes

// Check types (the order of the editor's list and of the rules file).
namespace RuleCheck {
enum : std::int32_t {
    Group = -1,
    Contains = 0,
    ContainsNot = 1,
    IsEmpty = 2,
    IsNotEmpty = 3,
    Exists = 4,
    DoesNotExist = 5,
    Validates = 6,
    Invalidates = 7,
    LargerThan = 8,
    LessThan = 9,
};
} // namespace RuleCheck
constexpr int kRuleCheckTypeCount = 10;

// The check type's text ("contains", ...); null outside 0..9.
const char* RuleCheckTypeText(std::int32_t checkType);

// Kind of a rule or group.
constexpr std::uint8_t kKindSpam = 0;
constexpr std::uint8_t kKindMail = 1;

// Operator of a node.
constexpr std::int32_t kOperatorRule = 0;
constexpr std::int32_t kOperatorOr = 1;
constexpr std::int32_t kOperatorAnd = 2;

// Texts of groups as the program makes them.
inline constexpr char kOrGroupObject[] = "[operator OR]";
inline constexpr char kAndGroupObject[] = "[operator AND]";
inline constexpr char kOrGroupValue[] = "any of the following";
inline constexpr char kAndGroupValue[] = "all of the following";

// Special objects of rules.
inline constexpr char kObjectBody[] = "[Body]";
inline constexpr char kObjectSize[] = "[Size]";
inline constexpr char kObjectScript[] = "[Script]";
inline constexpr char kObjectPlugin[] = "[Plugin]";

struct RuleNodeData {
    char Object[kRuleTextSize];       // field name, special object, or group name
    std::int32_t CheckType;           // -1 group, 0..9 rule
    char Value[kRuleTextSize];        // pattern, number, "-", plug-in name, or group text
    char MatchedText[kRuleTextSize];  // run time: the value that fired a rule, or a plug-in's reason
    std::int32_t Level;               // run time: depth in the tree, 0 = top level
    std::uint8_t Kind;                // 0 Spam, 1 Mail
    std::uint8_t Verdict;             // run time: 1 spam, 0 mail
    std::uint8_t Triggered;           // run time: fired in the current classification
    std::int32_t Operator;            // 0 rule, 1 OR group, 2 AND group
    std::int32_t Likelihood;          // percent; 0 = none
    float Weight;                     // run time: the likelihood used in the combination
    float PluginResult;               // run time: the IsSPAM a plug-in returned
};

// Copies text into a record's text field, cut to the field's 127 bytes.
void SetRuleText(char (&field)[kRuleTextSize], const QByteArray& text);
// A record's text field (up to its zero byte).
inline QByteArray RuleText(const char (&field)[kRuleTextSize])
{
    return QByteArray(field, static_cast<qsizetype>(qstrnlen(field, kRuleTextSize)));
}

// "Spam" or "Mail" by a node's kind.
inline const char* KindText(std::uint8_t kind)
{
    return kind == kKindSpam ? "Spam" : "Mail";
}
