#include "ui/option_controls.h"

#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "ui/dialog_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

std::function<void(const QString&)>& testPlayer()
{
    static std::function<void(const QString&)> player;
    return player;
}

// Enter or a double click in the sound edit plays it; the Enter is used up.
class SoundEditFilter : public QObject {
public:
    SoundEditFilter(OptionControls* controls, QObject* parent) : QObject(parent), controls_(controls) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick) {
            controls_->EditAlarmSoundPlay();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                controls_->EditAlarmSoundPlay();
                return true;
            }
        }
        return false;
    }

private:
    OptionControls* controls_;
};

void setBlocked(QSpinBox* spin, int value)
{
    const QSignalBlocker block(spin);
    spin->setValue(value);
}

} // namespace

void SetAlarmSoundPlayerForTest(std::function<void(const QString&)> player)
{
    testPlayer() = std::move(player);
}

void PlayAlarmSound(const QString& file)
{
    if (file.isEmpty())
        return;
    if (testPlayer()) {
        testPlayer()(file);
        return;
    }
    if (QFileInfo::exists(file)) {
        for (const char* player : {"paplay", "pw-play", "aplay"}) {
            const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(player));
            if (!exe.isEmpty() && QProcess::startDetached(exe, {file}))
                return;
        }
    }
    QApplication::beep();
}

void OptionControls::Build(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);

    GroupServer = NamedControl(new QGroupBox(QStringLiteral("Server")), "GroupServer");
    auto* s = new QGridLayout(GroupServer);
    LabelServerPort = NamedControl(new QLabel(QStringLiteral("Local POP3-server port:")), "LabelServerPort");
    EditServerPort = NamedControl(new QLineEdit, "EditServerPort", "Tarnock POP3-server port (110 is the default value)");
    EditServerPort->setMaximumWidth(90);
    ButtonStart = NamedControl(new QPushButton(QStringLiteral("Start")), "ButtonStart", "Press to launch Tarnock's POP3-server");
    ButtonStop = NamedControl(new QPushButton(QStringLiteral("Stop")), "ButtonStop", "Press to stop Tarnock's POP3-server");
    // Enter accepts the dialog: it must never start or stop the server,
    // whichever of the two has the focus.
    ButtonStart->setAutoDefault(false);
    ButtonStop->setAutoDefault(false);
    LabelServerInfo = WrappedLabel("LabelServerInfo",
                           "Tarnock acts as a POP3-server, which your mail client should connect to, inplace of "
                           "source POP3-server(s) you use. Enter here a port number and set up your client to use "
                           "it. The port can be changed only while the server is stopped.");
    CheckBoxRemoteClients = NamedControl(new QCheckBox(QStringLiteral("Allow remote clients to connect")),
                                  "CheckBoxRemoteClients",
                                  "Switching this option on permits external connections from LAN mail clients to "
                                  "the local POP3-server");
    RadioInteractive = NamedControl(new QRadioButton(QStringLiteral("Interactive mode")), "RadioInteractive",
                             "Show a list of new messages and ask user confirmation for spam deletion");
    RadioAutomatic = NamedControl(new QRadioButton(QStringLiteral("Automatic mode")), "RadioAutomatic",
                           "Process spam and mail messages without user confirmation, in background");
    LabelModeInfo = WrappedLabel("LabelModeInfo",
                         "The mode defines whether the program will interact with a user for revision of newly "
                         "arrived correspondence and confirmation for spam deletion.");
    s->addWidget(LabelServerPort, 0, 0);
    s->addWidget(EditServerPort, 0, 1);
    s->addWidget(ButtonStart, 0, 2);
    s->addWidget(ButtonStop, 0, 3);
    s->addWidget(LabelServerInfo, 1, 0, 1, 5);
    s->addWidget(CheckBoxRemoteClients, 2, 0, 1, 5);
    s->addWidget(RadioInteractive, 3, 0, 1, 2);
    s->addWidget(RadioAutomatic, 3, 2, 1, 3);
    s->addWidget(LabelModeInfo, 4, 0, 1, 5);
    s->setColumnStretch(4, 1);
    layout->addWidget(GroupServer);

    GroupClient = NamedControl(new QGroupBox(QStringLiteral("Client")), "GroupClient");
    auto* c = new QGridLayout(GroupClient);
    CheckBoxPollPeriod = NamedControl(new QCheckBox(QStringLiteral("Poll source server(s) every:")), "CheckBoxPollPeriod",
                               "Check for automatic polling of remote servers");
    UpDownPollPeriod = ArrowsOnlySpinBox("UpDownPollPeriod", 1, 100,
                              "Enter the period for Tarnock's POP3-clients to connect to remote POP3-servers");
    LabelMin = NamedControl(new QLabel(QStringLiteral("min")), "LabelMin");
    CheckBoxKeepMessagesOnRemote = NamedControl(new QCheckBox(QStringLiteral("Keep mail on server(s) for:")),
                                         "CheckBoxKeepMessagesOnRemote",
                                         "Check for deferred deletion of mail from remote servers");
    UpDownRetentionDays =
        ArrowsOnlySpinBox("UpDownRetentionDays", 0, 30, "Enter a number of days to keep messages on remote servers");
    LabelDays = NamedControl(new QLabel(QStringLiteral("days")), "LabelDays");
    CheckBoxKeepMessagesInCache = NamedControl(new QCheckBox(QStringLiteral("Keep mail in cache for:")),
                                        "CheckBoxKeepMessagesInCache",
                                        "Check for deferred deletion of headers from the cache");
    UpDownRetentionDaysInCache =
        ArrowsOnlySpinBox("UpDownRetentionDaysInCache", 1, 30, "Enter a number of days to keep headers in the cache");
    LabelDaysInCache = NamedControl(new QLabel(QStringLiteral("days")), "LabelDaysInCache");
    LabelKeepInfo = WrappedLabel("LabelKeepInfo",
                         "Tarnock keeps messages on remote servers and corresponding headers in local cache for the "
                         "specified period. Cache data must be stored for at least 1 day longer than on servers.");
    CheckBoxAlarmSound = NamedControl(new QCheckBox(QStringLiteral("Notification sound:")), "CheckBoxAlarmSound",
                               "Check to have an audible alarm to play once new mails are received");
    EditAlarmSound = NamedControl(new QLineEdit, "EditAlarmSound", "Press Enter or double click to test the sound");
    ButtonAlarmSound = NamedControl(new QPushButton(QStringLiteral("...")), "ButtonAlarmSound", "Press to choose a file to play");
    int row = 0;
    for (auto [box, spin, unit] : {std::tuple{CheckBoxPollPeriod, UpDownPollPeriod, LabelMin},
                                   std::tuple{CheckBoxKeepMessagesOnRemote, UpDownRetentionDays, LabelDays},
                                   std::tuple{CheckBoxKeepMessagesInCache, UpDownRetentionDaysInCache, LabelDaysInCache}}) {
        c->addWidget(box, row, 0);
        c->addWidget(spin, row, 1);
        c->addWidget(unit, row++, 2);
    }
    c->addWidget(LabelKeepInfo, row++, 0, 1, 4);
    c->addWidget(CheckBoxAlarmSound, row, 0);
    c->addWidget(EditAlarmSound, row, 1, 1, 3);
    c->addWidget(ButtonAlarmSound, row++, 4);
    c->setColumnStretch(3, 1);
    layout->addWidget(GroupClient);
    layout->addStretch(1);
}

void OptionControls::Connect(QWidget* context, const std::function<void()>& pollBoxClicked)
{
    QObject::connect(UpDownPollPeriod, &QSpinBox::valueChanged, context, [this] { EditPollPeriodChange(); });
    QObject::connect(CheckBoxPollPeriod, &QCheckBox::clicked, context, [this, pollBoxClicked] {
        CheckBoxPollPeriodClick();
        if (pollBoxClicked)
            pollBoxClicked();
    });
    QObject::connect(UpDownRetentionDays, &QSpinBox::valueChanged, context, [this] { EditRetentionDaysChange(); });
    QObject::connect(CheckBoxKeepMessagesOnRemote, &QCheckBox::clicked, context,
                     [this] { CheckBoxKeepMessagesOnRemoteClick(); });
    QObject::connect(UpDownRetentionDaysInCache, &QSpinBox::valueChanged, context,
                     [this] { EditRetentionDaysInCacheChange(); });
    QObject::connect(CheckBoxKeepMessagesInCache, &QCheckBox::clicked, context,
                     [this] { CheckBoxKeepMessagesInCacheClick(); });
    QObject::connect(CheckBoxAlarmSound, &QCheckBox::clicked, context, [this] { CheckBoxAlarmSoundClick(); });
    QObject::connect(ButtonAlarmSound, &QPushButton::clicked, context, [this] { ButtonAlarmSoundClick(); });
    EditAlarmSound->installEventFilter(new SoundEditFilter(this, EditAlarmSound));
}

void OptionControls::EditPollPeriodChange()
{
    *PollPeriodSeconds = UpDownPollPeriod->value() * 60;
}

void OptionControls::CheckBoxPollPeriodClick()
{
    const bool on = CheckBoxPollPeriod->isChecked();
    UpDownPollPeriod->setEnabled(on);
    LabelMin->setEnabled(on);
}

void OptionControls::EditRetentionDaysChange()
{
    *RetentionPeriod = UpDownRetentionDays->value();
    if (*RetentionPeriod >= *RetentionPeriodCache) {
        *RetentionPeriodCache = *RetentionPeriod + 1;
        setBlocked(UpDownRetentionDaysInCache, *RetentionPeriodCache);
    }
}

void OptionControls::CheckBoxKeepMessagesOnRemoteClick()
{
    if (CheckBoxKeepMessagesOnRemote->isChecked()) {
        UpDownRetentionDays->setEnabled(true);
        LabelDays->setEnabled(true);
        CheckBoxKeepMessagesInCache->setChecked(true);
        CheckBoxKeepMessagesInCacheClick();
        CheckBoxKeepMessagesInCache->setEnabled(false);
        if (UpDownRetentionDays->value() == 0) {
            setBlocked(UpDownRetentionDays, 1);
            *RetentionPeriod = 1;
        }
        EditRetentionDaysChange();
    } else {
        *RetentionPeriod = 0;
        setBlocked(UpDownRetentionDays, 0);
        CheckBoxKeepMessagesInCache->setEnabled(true);
        UpDownRetentionDays->setEnabled(false);
        LabelDays->setEnabled(false);
    }
}

void OptionControls::EditRetentionDaysInCacheChange()
{
    *RetentionPeriodCache = UpDownRetentionDaysInCache->value();
    if (*RetentionPeriod >= *RetentionPeriodCache) {
        *RetentionPeriod = *RetentionPeriodCache - 1;
        setBlocked(UpDownRetentionDays, *RetentionPeriod);
        if (*RetentionPeriod == 0) {
            CheckBoxKeepMessagesOnRemote->setChecked(false);
            CheckBoxKeepMessagesOnRemoteClick();
        }
    }
}

void OptionControls::CheckBoxKeepMessagesInCacheClick()
{
    const bool on = CheckBoxKeepMessagesInCache->isChecked();
    UpDownRetentionDaysInCache->setEnabled(on);
    LabelDaysInCache->setEnabled(on);
    if (!on) {
        *RetentionPeriodCache = 1;
        setBlocked(UpDownRetentionDaysInCache, 1);
    }
}

void OptionControls::CheckBoxAlarmSoundClick()
{
    const bool on = CheckBoxAlarmSound->isChecked();
    EditAlarmSound->setEnabled(on);
    ButtonAlarmSound->setEnabled(on);
}

void OptionControls::EditAlarmSoundPlay()
{
    PlayAlarmSound(EditAlarmSound->text());
}

void OptionControls::ButtonAlarmSoundClick()
{
    const QString file = ShowFileDialog(ButtonAlarmSound->window(),
                                        {FileDialogKind::Open, QStringLiteral("Wave sound file (*.wav)"), QStringLiteral("wav")});
    if (!file.isEmpty())
        EditAlarmSound->setText(file);
}

void ShowNetworkBusyWarning(QWidget* parent)
{
    ShowMessageBox(parent,
                   QStringLiteral("Currently it is not possible to change the settings due to network activity. "
                                  "Please stop the server or wait until pending operations will be completed."),
                   QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
}
