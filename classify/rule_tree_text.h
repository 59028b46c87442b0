#pragma once
// A rules tree written as readable text, one node per line, for the starter
// rules file that the build makes and for tests:
//
//   # a comment; blank lines are skipped
//   Object | Check type | Value | Kind | Likelihood
//
// Children are indented two blanks deeper than their group. The check type
// is one of the ten texts ("contains", ...) or "OR" / "AND" for a group;
// Kind is "Spam" or "Mail"; Likelihood a number 0..100. A line that begins
// with "[ ]" (after the indentation) leaves its node unchecked; every other
// node is checked. Fields are trimmed; the Value may hold "|". Object and
// Value must not be empty and cannot hold a comma (the rules file could not
// carry either).
#include "classify/rule_tree.h"

#include <QByteArray>
#include <QString>

// Appends the text's nodes to the tree's top level. False, with the line
// and what is wrong in *error, when a line cannot be read.
bool ParseRuleTreeText(const QByteArray& text, RuleTree& tree, QString* error);

// The form of the starter rules file: its top-level groups closed, so the
// rules page first shows what each group is for.
void CloseTopLevelGroups(RuleTree& tree);

// The tree in the same text form (every node, "[ ]" before an unchecked
// one), so that a tree read from text gives the same text back.
QByteArray FormatRuleTreeText(const RuleTreeView& tree);
