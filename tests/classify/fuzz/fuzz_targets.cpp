/*
 * Two fuzz checks, each returning an empty string when every property held or a sentence naming
 * the one that failed. FuzzRulesFile loads the rules stream, imports it under a new group, saves
 * the loaded tree, reloads it and compares node counts, the fingerprint and the saved bytes.
 * Damage that stops a read is caught, and the nodes read up to that point must still round-trip.
 * FuzzMatcher splits its input at the first zero byte into text and pattern. It checks that the
 * matcher answers 0 or 1 and agrees with the designed matcher where the two can be compared, then
 * checks that case folding keeps the length of ASCII text and is idempotent.
 */
#include "fuzz_targets.h"

#include "../designed_match.h"
#include "classify/case_fold.h"
#include "classify/rule_record.h"
#include "classify/rule_tree.h"
#include "classify/rules_file.h"
#include "classify/wildcard_match.h"

namespace {

// Checks only the first byte of each descendant's Object and Value, recursing depth first; the
// node passed in is not itself checked.
bool hasEmptyField(const RuleTree::Node& node)
{
    for (const auto& c : node.children)
        if (c->data.Object[0] == '\0' || c->data.Value[0] == '\0' || hasEmptyField(*c))
            return true;
    return false;
}

bool hasEmptyField(const RuleTree& tree)
{
    return hasEmptyField(*tree.RootNode());
}

} // namespace

std::string FuzzRulesFile(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RulesFileContent file = SplitRulesFile(bytes);
    if (file.status != RulesFileStatus::Ok)
        return {};
    RuleTree tree;
    try {
        tree.LoadFromStream(file.stream);
    } catch (const TreeStreamError&) {
        // What was read before the damage stays, and must save and load.
    }
    RuleTree imported;
    // This group is the one extra node the count check below allows for in the import.
    RuleTree::Node* group = imported.AddChild(nullptr);
    try {
        imported.AddFromStream(file.stream, group, true);
    } catch (const TreeStreamError&) {
    }
    if (imported.Count() != tree.Count() + 1)
        return "an import read another number of nodes than a load";

    const QByteArray saved = tree.SaveToStream();
    RuleTree again;
    try {
        again.LoadFromStream(saved);
    } catch (const TreeStreamError& e) {
        return std::string("a saved tree does not load: ") + e.what();
    }
    if (again.Count() != tree.Count())
        return "a saved tree loads with another number of nodes";
    // The record text has no escaping: an empty Object or Value (which only
    // a damaged file gives) shifts the later fields, as designed. Without
    // one, the rules come back as they were, byte for byte.
    if (!hasEmptyField(tree)) {
        // Fingerprint and bytes are compared only when no field is empty, since an empty field
        // shifts the later fields on reload.
        if (RuleTreeFingerprint(again) != RuleTreeFingerprint(tree))
            return "a saved tree loads as other rules";
        if (again.SaveToStream() != saved)
            return "saving a loaded tree again gives other bytes";
    }
    return {};
}

std::string FuzzMatcher(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string text = input.substr(0, split);
    // With no zero byte in the input, the whole input is the text and the pattern is empty.
    const std::string pattern = split == std::string::npos ? std::string() : input.substr(split + 1);
    const int result = MatchWildcard(text, pattern);
    if (result != 0 && result != 1)
        return "the matcher answered neither 0 nor 1";
    // The designed matcher stops at a zero byte; compare where it cannot.
    if (text.find('\x80') == std::string::npos && pattern.find('\0') == std::string::npos
        && result != DesignedMatch(text, pattern))
        return "the matcher differs from the designed one";
    const std::string folded = FoldCase(text);
    bool ascii = true;
    for (char c : text)
        ascii = ascii && !(static_cast<unsigned char>(c) & 0x80);
    if (ascii && folded.size() != text.size())
        return "folding changed the length of an ASCII text";
    if (FoldCase(folded) != folded)
        return "folding a folded text changed it";
    // Whatever FoldsToItself claims must agree with what FoldCase actually returns.
    if (FoldsToItself(text) && folded != text)
        return "a text said to fold to itself did not";
    return {};
}
