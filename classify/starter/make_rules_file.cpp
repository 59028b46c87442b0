// Makes a rules file from its readable text (rule_tree_text.h) with the
// program's own writer; the build makes the starter Default.qzf with it.
//   make_rules_file SOURCE.txt OUTPUT.qzf
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.txt OUTPUT.qzf\n", argv[0]);
        return 2;
    }
    QFile source(QFile::decodeName(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }
    RuleTree tree;
    QString error;
    if (!ParseRuleTreeText(source.readAll(), tree, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(error));
        return 1;
    }
    CloseTopLevelGroups(tree);
    // The columns in their own order.
    const RuleColumnPositions positions{0, 1, 2, 3, 4};
    if (!WriteRulesFile(QFile::decodeName(argv[2]), positions, tree.SaveToStream(), &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], qPrintable(error));
        return 1;
    }
    return 0;
}
