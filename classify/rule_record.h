#pragma once
// The node text record of the rules file (a node's user chunk): int32 N,
// then N bytes: the text "%d,%s,%d,%s,%d,%d" of Likelihood, Object,
// CheckType, Value, Operator and Kind, and its terminating zero byte.
// The text has no escaping: on reading, runs of commas are one separator.
#include "classify/rule_node_data.h"

#include <QByteArray>

QByteArray FormatRuleRecord(const RuleNodeData& rule);

// Reads the record's fields into rule (a fresh, zero-filled record: at the
// first missing piece the rest keep their values); the likelihood is held to
// 0..100, as the editor allows. The length must fit in
// the chunk: otherwise TreeStreamError is thrown and rule is unchanged.
void ParseRuleRecord(const QByteArray& chunk, RuleNodeData& rule);
