#pragma once
// The dialog of the list commands: which top-level group of the rules tree
// is the black (or white) list, or the name of a new one, and whether only
// the domain part of an address goes into the list.
#include "classify/rule_lists.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TSelectBlackOrWhiteNode : public QDialog {
public:
    // choices: the groups offered, by name; current: the name to preselect.
    TSelectBlackOrWhiteNode(QWidget* parent, const RuleListKind& list, const QList<QByteArray>& choices,
                            const QByteArray& current);

    // The entry that chooses no group clears the choice.
    void ComboBoxBranchesChange();
    // The chosen group's name, empty when none is chosen.
    QByteArray ChosenBranch() const;

    QLabel* LabelPrompt = nullptr;
    QComboBox* ComboBoxBranches = nullptr;
    QLabel* LabelCreate = nullptr;
    QLineEdit* EditCreate = nullptr;
    QCheckBox* CheckBoxDomainOnly = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
};
