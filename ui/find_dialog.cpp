#include "ui/find_dialog.h"

#include "ui/dialog_controls.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TFindDialog::TFindDialog(QWidget* parent) : QDialog(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(tr("Find"));
    setModal(false);
    auto* label = NamedControl(new QLabel(tr("Fi&nd what:")), "LabelFindWhat");
    EditFindText = NamedControl(new QLineEdit, "EditFindText");
    label->setBuddy(EditFindText);
    CheckBoxWholeWord = NamedControl(new QCheckBox(tr("Match &whole word only")), "CheckBoxWholeWord");
    CheckBoxMatchCase = NamedControl(new QCheckBox(tr("Match &case")), "CheckBoxMatchCase");
    auto* direction = NamedControl(new QGroupBox(tr("Direction")), "GroupDirection");
    RadioUp = NamedControl(new QRadioButton(tr("&Up")), "RadioUp");
    RadioDown = NamedControl(new QRadioButton(tr("&Down")), "RadioDown");
    RadioDown->setChecked(true);
    auto* directionRow = new QHBoxLayout(direction);
    directionRow->addWidget(RadioUp);
    directionRow->addWidget(RadioDown);
    ButtonFindNext = NamedControl(new QPushButton(tr("&Find Next")), "ButtonFindNext");
    ButtonFindNext->setDefault(true);
    ButtonFindNext->setEnabled(false);
    ButtonCancel = NamedControl(new QPushButton(tr("Cancel")), "ButtonCancel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(EditFindText, 0, 1, 1, 2);
    grid->addWidget(ButtonFindNext, 0, 3);
    auto* checks = new QVBoxLayout;
    checks->addWidget(CheckBoxWholeWord);
    checks->addWidget(CheckBoxMatchCase);
    checks->addStretch(1);
    grid->addLayout(checks, 1, 0, 1, 2);
    grid->addWidget(direction, 1, 2);
    grid->addWidget(ButtonCancel, 1, 3, Qt::AlignTop);
    grid->setColumnStretch(1, 1);

    connect(EditFindText, &QLineEdit::textChanged, this,
            [this](const QString& text) { ButtonFindNext->setEnabled(!text.isEmpty()); });
    connect(ButtonFindNext, &QPushButton::clicked, this, [this] {
        if (OnFind && !FindText().isEmpty())
            OnFind();
    });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { CloseDialog(); });
}

QString TFindDialog::FindText() const
{
    return EditFindText->text();
}

void TFindDialog::SetFindText(const QString& text)
{
    EditFindText->setText(text);
}

int TFindDialog::Options() const
{
    int options = 0;
    if (RadioDown->isChecked())
        options |= frDown;
    if (CheckBoxWholeWord->isChecked())
        options |= frWholeWord;
    if (CheckBoxMatchCase->isChecked())
        options |= frMatchCase;
    if (!RadioUp->isEnabled())
        options |= frDisableUpDown;
    return options;
}

void TFindDialog::SetOptions(int options)
{
    (options & frDown ? RadioDown : RadioUp)->setChecked(true);
    CheckBoxWholeWord->setChecked(options & frWholeWord);
    CheckBoxMatchCase->setChecked(options & frMatchCase);
    RadioUp->setEnabled(!(options & frDisableUpDown));
    RadioDown->setEnabled(!(options & frDisableUpDown));
}

void TFindDialog::Execute()
{
    show();
    raise();
    activateWindow();
    EditFindText->setFocus();
    EditFindText->selectAll();
}

void TFindDialog::CloseDialog()
{
    if (closing_ || !isVisible())
        return;
    closing_ = true;
    hide();
    if (OnClose)
        OnClose();
    closing_ = false;
}

void TFindDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    CloseDialog();
}

void TFindDialog::reject()
{
    CloseDialog();
}
