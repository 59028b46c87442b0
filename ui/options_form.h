#pragma once
// The general options dialog: the controls of the Setup page, on values of
// its own. Only Start and Stop act at once; everything else reaches the
// main window when the caller copies it back on OK.
#include "ui/option_controls.h"

#include <QDialog>

class TPOP3ServerFilterForm;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(TPOP3ServerFilterForm* mainWindow);

    // Mode change: refused while the network is busy, else the dialog's mode.
    void RadioInteractiveClick();
    void ButtonStartClick();
    void ButtonStopClick();
    // The start and stop controls as the server really is.
    void ShowServerState();

    OptionControls Controls;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

    // The dialog's running values, handed over on OK.
    std::int32_t PollPeriodSeconds = 60;
    std::int32_t RetentionPeriod = 0;
    std::int32_t RetentionPeriodCache = 1;
    bool InteractiveMode = false;

private:
    TPOP3ServerFilterForm* main_;
};
