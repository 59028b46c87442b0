#pragma once
// The general option controls, built the same on the main window's Setup
// page and in the options dialog, with the handlers both forms share. Each
// form gives the running values its handlers keep: the main window its
// globals, the dialog copies of its own that OK hands over.
#include <QString>

#include <cstdint>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

// Plays a wave file as the alarm does: a command-line player found on the
// machine (an argument list, never a shell), else the default beep; an
// empty name plays nothing. Tests install a player of their own.
void PlayAlarmSound(const QString& file);
void SetAlarmSoundPlayerForTest(std::function<void(const QString&)> player);

// The refusal of a settings change while the network is busy.
void ShowNetworkBusyWarning(QWidget* parent);

struct OptionControls {
    // Builds both groups into parent (which gets a layout).
    void Build(QWidget* parent);
    // Binds the controls to the handlers below; pollBoxClicked runs after
    // the poll box's own enabling.
    void Connect(QWidget* context, const std::function<void()>& pollBoxClicked);

    void EditPollPeriodChange();
    void CheckBoxPollPeriodClick();
    void EditRetentionDaysChange();
    void CheckBoxKeepMessagesOnRemoteClick();
    void EditRetentionDaysInCacheChange();
    void CheckBoxKeepMessagesInCacheClick();
    void CheckBoxAlarmSoundClick();
    void EditAlarmSoundPlay();
    void ButtonAlarmSoundClick();

    // Running values (never null once the form set them).
    std::int32_t* PollPeriodSeconds = nullptr;
    std::int32_t* RetentionPeriod = nullptr;
    std::int32_t* RetentionPeriodCache = nullptr;

    QGroupBox* GroupServer = nullptr;
    QLabel* LabelServerPort = nullptr;
    QLineEdit* EditServerPort = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QLabel* LabelServerInfo = nullptr;
    QCheckBox* CheckBoxRemoteClients = nullptr;
    QRadioButton* RadioInteractive = nullptr;
    QRadioButton* RadioAutomatic = nullptr;
    QLabel* LabelModeInfo = nullptr;
    QGroupBox* GroupClient = nullptr;
    QCheckBox* CheckBoxPollPeriod = nullptr;
    QSpinBox* UpDownPollPeriod = nullptr;
    QLabel* LabelMin = nullptr;
    QCheckBox* CheckBoxKeepMessagesOnRemote = nullptr;
    QSpinBox* UpDownRetentionDays = nullptr;
    QLabel* LabelDays = nullptr;
    QCheckBox* CheckBoxKeepMessagesInCache = nullptr;
    QSpinBox* UpDownRetentionDaysInCache = nullptr;
    QLabel* LabelDaysInCache = nullptr;
    QLabel* LabelKeepInfo = nullptr;
    QCheckBox* CheckBoxAlarmSound = nullptr;
    QLineEdit* EditAlarmSound = nullptr;
    QPushButton* ButtonAlarmSound = nullptr;
};
