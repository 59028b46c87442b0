// The option commands of the main window: the general and advanced options
// dialogs, and the small items that switch one option.
#include "ui/main_window.h"

#include "proxy/program_globals.h"
#include "platform/ui/message_box.h"
#include "ui/advanced_options_form.h"
#include "ui/options_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

// Builds the two options actions. If the hints action already sits in a menu, they go at the top
// of that menu, followed by a separator. The triggered connections are made whether or not that
// menu was found.
void TPOP3ServerFilterForm::SetupOptionCommands()
{
    // The menu is taken from the objects the hints action is attached to. If that list is empty,
    // or its first object is not a menu, options stays null and the insertion below is skipped.
    QMenu* options = cmShowHints->associatedObjects().isEmpty()
        ? nullptr
        : qobject_cast<QMenu*>(cmShowHints->associatedObjects().first());
    cmOptions = new QAction(tr("General options..."), this);
    cmOptions->setObjectName(QStringLiteral("cmOptions"));
    cmOptions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    cmAdvancedOptions = new QAction(tr("Advanced options..."), this);
    cmAdvancedOptions->setObjectName(QStringLiteral("cmAdvancedOptions"));
    cmAdvancedOptions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    if (options) {
        // For an empty menu, value(0) gives null, and Qt then appends each insertion. Either way
        // the order becomes general options, advanced options, separator, then the existing items.
        QAction* first = options->actions().value(0);
        options->insertAction(first, cmOptions);
        options->insertAction(first, cmAdvancedOptions);
        options->insertSeparator(first);
    }
    connect(cmOptions, &QAction::triggered, this, [this] { cmOptionsClick(); });
    connect(cmAdvancedOptions, &QAction::triggered, this, [this] { cmAdvancedOptionsClick(); });
}

// Loads the current settings into the advanced dialog and writes them back only on acceptance, so
// cancelling leaves every setting as it was.
void TPOP3ServerFilterForm::cmAdvancedOptionsClick()
{
    TAdvancedOptionsForm form(this);
    form.EditThreshold->setText(UnitIntervalText(Threshold));
    form.EditWeight->setText(UnitIntervalText(MixWeight));
    form.CheckBoxBinaryWeight->setChecked(MixBinaryAndFuzzy);
    form.CheckBoxAfterCalls->setChecked(PluginAfterCalls);
    form.UpDownPreviewLines->setValue(TopMessageLinesView);
    form.UpDownBodyLines->setValue(TopBodyLinesProcess);
    // The loop picks the first item whose text starts with the current account delimiter; index 1
    // is kept when no item matches.
    int symbol = 1;  // "#   (grid)"
    for (int i = 0; i < form.ComboBoxSymbol->count(); ++i) {
        if (form.ComboBoxSymbol->itemText(i).at(0) == QLatin1Char(AccountDelimiter)) {
            symbol = i;
            break;
        }
    }
    form.ComboBoxSymbol->setCurrentIndex(symbol);
    // A nonzero SafeInboundOutbound is used directly as the index. Otherwise a weak maildrop lock
    // selects 3 and neither selects 0; for example, 0 with WeakMaildropLock true shows item 3.
    // Writing back maps the chosen index through kCollisionChoices.
    form.ComboBoxCollision->setCurrentIndex(SafeInboundOutbound != 0 ? SafeInboundOutbound
                                            : Pop3Server1->WeakMaildropLock ? 3
                                                                            : 0);
    if (form.exec() != QDialog::Accepted)
        return;
    Threshold = ReadUnitInterval(form.EditThreshold->text(), 0.5f);
    MixWeight = ReadUnitInterval(form.EditWeight->text(), 0.75f);
    MixBinaryAndFuzzy = form.CheckBoxBinaryWeight->isChecked();
    PluginAfterCalls = form.CheckBoxAfterCalls->isChecked();
    TopMessageLinesView = form.UpDownPreviewLines->value();
    TopBodyLinesProcess = form.UpDownBodyLines->value();
    // Only the first character of the chosen item is kept, converted to Latin-1.
    AccountDelimiter = form.ComboBoxSymbol->currentText().at(0).toLatin1();
    const CollisionChoice& collision = kCollisionChoices[form.ComboBoxCollision->currentIndex()];
    SafeInboundOutbound = collision.safeInboundOutbound;
    Pop3Server1->WeakMaildropLock = collision.weakMaildropLock;
}

namespace {
// Sets the value with the spin box's signals blocked, so the dialog's change handlers do not fire
// on loading. The blocker re-enables signals when it goes out of scope.
void setBlocked(QSpinBox* spin, int value)
{
    const QSignalBlocker block(spin);
    spin->setValue(value);
}
} // namespace

// Copies the main window's option state into the dialog and, on acceptance, copies it back control
// by control.
void TPOP3ServerFilterForm::cmOptionsClick()
{
    TOptionsForm form(this);
    OptionControls& d = form.Controls;
    form.PollPeriodSeconds = PollPeriodSeconds;
    form.RetentionPeriod = RetentionPeriod;
    form.RetentionPeriodCache = RetentionPeriodCache;
    form.InteractiveMode = InteractiveMode;
    d.CheckBoxRemoteClients->setChecked(CheckBoxRemoteClients->isChecked());
    (InteractiveMode ? d.RadioInteractive : d.RadioAutomatic)->setChecked(true);
    d.CheckBoxAlarmSound->setChecked(CheckBoxAlarmSound->isChecked());
    d.EditAlarmSound->setText(EditAlarmSound->text());
    // The dialog's handlers are called by hand after each group is filled, because blocked or
    // programmatic changes leave dependent controls out of step with the loaded values.
    d.CheckBoxAlarmSoundClick();
    d.EditServerPort->setText(EditServerPort->text());
    form.ShowServerState();
    d.CheckBoxPollPeriod->setChecked(CheckBoxPollPeriod->isChecked());
    setBlocked(d.UpDownPollPeriod, UpDownPollPeriod->value());
    d.EditPollPeriodChange();
    d.CheckBoxPollPeriodClick();
    d.CheckBoxKeepMessagesOnRemote->setChecked(CheckBoxKeepMessagesOnRemote->isChecked());
    setBlocked(d.UpDownRetentionDays, UpDownRetentionDays->value());
    d.CheckBoxKeepMessagesInCache->setChecked(CheckBoxKeepMessagesInCache->isChecked());
    setBlocked(d.UpDownRetentionDaysInCache, UpDownRetentionDaysInCache->value());
    d.CheckBoxKeepMessagesInCacheClick();
    d.CheckBoxKeepMessagesOnRemoteClick();

    if (form.exec() != QDialog::Accepted)
        return;  // Start and Stop have acted; nothing else changes

    CheckBoxRemoteClients->setChecked(d.CheckBoxRemoteClients->isChecked());
    // The network is asked again now: it may have become busy meanwhile.
    if (form.InteractiveMode != InteractiveMode) {
        // A mode change is taken only if the network is idle at this moment; otherwise a warning
        // is shown and the old mode stays. The radio below is set from InteractiveMode either way,
        // so a refused change shows the old mode.
        if (CheckNetworkIdle(true))
            InteractiveMode = form.InteractiveMode;
        else
            ShowNetworkBusyWarning(this);
    }
    (InteractiveMode ? RadioInteractive : RadioAutomatic)->setChecked(true);
    CheckBoxAlarmSound->setChecked(d.CheckBoxAlarmSound->isChecked());
    EditAlarmSound->setText(d.EditAlarmSound->text());
    CheckBoxAlarmSoundClick();
    EditServerPort->setText(d.EditServerPort->text());
    CheckBoxPollPeriod->setChecked(d.CheckBoxPollPeriod->isChecked());
    // Unlike the dialog side, values are set here without blocking signals, and the matching
    // handlers are then called directly.
    UpDownPollPeriod->setValue(d.UpDownPollPeriod->value());
    EditPollPeriodChange();
    CheckBoxPollPeriodClick();
    CheckBoxKeepMessagesOnRemote->setChecked(d.CheckBoxKeepMessagesOnRemote->isChecked());
    CheckBoxKeepMessagesOnRemoteClick();
    UpDownRetentionDays->setValue(d.UpDownRetentionDays->value());
    CheckBoxKeepMessagesInCache->setChecked(d.CheckBoxKeepMessagesInCache->isChecked());
    CheckBoxKeepMessagesInCacheClick();
    UpDownRetentionDaysInCache->setValue(d.UpDownRetentionDaysInCache->value());
    // The remote retention handler runs only while keeping messages on the remote server is
    // checked.
    if (CheckBoxKeepMessagesOnRemote->isChecked())
        EditRetentionDaysChange();
}
