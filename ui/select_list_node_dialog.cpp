/*
 * Builds the dialog that picks which group of the rules tree serves as a black or white list. The
 * constructor fills the combo box with the offered names, each carrying true as item data, then
 * adds one entry carrying false. The change handler turns a pick of that entry back into no
 * selection. ChosenBranch reads a name only from entries whose data is true, so callers get an
 * empty name both when nothing is picked and when the clearing entry is picked.
 */
#include "ui/select_list_node_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The last entry of the combo box; choosing it leaves the box with nothing selected.
const char kNoBranch[] = "<do not select or clear current selection>";

// Sets the object name and hands back the same widget, so a control can be made, named and stored
// in one expression.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

TSelectBlackOrWhiteNode::TSelectBlackOrWhiteNode(QWidget* parent, const RuleListKind& list,
                                                 const QList<QByteArray>& choices, const QByteArray& current)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SelectBlackOrWhiteNode"));
    const QString word = QString::fromLatin1(list.word);
    setWindowTitle(QStringLiteral("Select a node for the \"%1\" list").arg(word));
    auto* layout = new QVBoxLayout(this);
    LabelPrompt = named(new QLabel(QStringLiteral("Choose one of existing %1 branches of your rules tree as the "
                                                  "\"%2\" list:")
                                       .arg(list.kind == kKindSpam ? QStringLiteral("spam") : QStringLiteral("mail"),
                                            word),
                                   this),
                        "LabelPrompt");
    LabelPrompt->setWordWrap(true);
    layout->addWidget(LabelPrompt);

    ComboBoxBranches = named(new QComboBox(this), "ComboBoxBranches");
    // Items go in the order of choices, so an index into choices is also the combo index used when
    // preselecting below.
    for (const QByteArray& name : choices)
        ComboBoxBranches->addItem(QString::fromLocal8Bit(name), true);
    ComboBoxBranches->addItem(QString::fromLatin1(kNoBranch), false);
    // An empty current preselects nothing; a name not in choices also gets -1 from indexOf, so
    // nothing is preselected in that case either.
    ComboBoxBranches->setCurrentIndex(current.isEmpty() ? -1 : choices.indexOf(current));
    layout->addWidget(ComboBoxBranches);

    LabelCreate = named(new QLabel(QStringLiteral("Or create a new branch of that name:"), this), "LabelCreate");
    EditCreate = named(new QLineEdit(this), "EditCreate");
    LabelCreate->setBuddy(EditCreate);
    layout->addWidget(LabelCreate);
    layout->addWidget(EditCreate);

    CheckBoxDomainOnly = named(new QCheckBox(QStringLiteral("Only domain part of address should be added to the list "),
                                             this),
                               "CheckBoxDomainOnly");
    layout->addWidget(CheckBoxDomainOnly);

    auto* buttons = new QHBoxLayout;
    ButtonOK = named(new QPushButton(QStringLiteral("OK"), this), "ButtonOK");
    ButtonCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "ButtonCancel");
    ButtonOK->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);

    connect(ComboBoxBranches, &QComboBox::currentIndexChanged, this, [this] { ComboBoxBranchesChange(); });
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(420);
}

void TSelectBlackOrWhiteNode::ComboBoxBranchesChange()
{
    const int i = ComboBoxBranches->currentIndex();
    // Setting -1 fires currentIndexChanged again, and the i >= 0 test ends that second call at
    // once.
    if (i >= 0 && !ComboBoxBranches->itemData(i).toBool())
        ComboBoxBranches->setCurrentIndex(-1);
}

QByteArray TSelectBlackOrWhiteNode::ChosenBranch() const
{
    const int i = ComboBoxBranches->currentIndex();
    // The text goes back through toLocal8Bit, the reverse of the fromLocal8Bit used to fill the
    // box.
    return i >= 0 && ComboBoxBranches->itemData(i).toBool() ? ComboBoxBranches->itemText(i).toLocal8Bit()
                                                             : QByteArray();
}
