#include "ui/options_form.h"

#include "platform/ui/message_box.h"
#include "ui/main_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TOptionsForm::TOptionsForm(TPOP3ServerFilterForm* mainWindow) : QDialog(mainWindow), main_(mainWindow)
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options"));
    Controls.PollPeriodSeconds = &PollPeriodSeconds;
    Controls.RetentionPeriod = &RetentionPeriod;
    Controls.RetentionPeriodCache = &RetentionPeriodCache;
    auto* layout = new QVBoxLayout(this);
    auto* page = new QWidget(this);
    Controls.Build(page);
    page->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    auto* buttons = new QHBoxLayout;
    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(520);

    Controls.Connect(this, {});
    connect(Controls.RadioInteractive, &QRadioButton::clicked, this, [this] { RadioInteractiveClick(); });
    connect(Controls.RadioAutomatic, &QRadioButton::clicked, this, [this] { RadioInteractiveClick(); });
    connect(Controls.ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(); });
    connect(Controls.ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(); });
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TOptionsForm::RadioInteractiveClick()
{
    if (main_->CheckNetworkIdle(true)) {
        InteractiveMode = Controls.RadioInteractive->isChecked();
        return;
    }
    ShowNetworkBusyWarning(this);
    (InteractiveMode ? Controls.RadioInteractive : Controls.RadioAutomatic)->setChecked(true);
}

void TOptionsForm::ShowServerState()
{
    const bool running = main_->ServerRunning();
    Controls.ButtonStart->setEnabled(!running);
    Controls.EditServerPort->setEnabled(!running);
    Controls.LabelServerPort->setEnabled(!running);
    Controls.ButtonStop->setEnabled(running);
}

void TOptionsForm::ButtonStartClick()
{
    main_->EditServerPort->setText(Controls.EditServerPort->text());
    main_->ButtonStartClick();
    ShowServerState();
}

void TOptionsForm::ButtonStopClick()
{
    main_->ButtonStopClick();
    ShowServerState();
}
