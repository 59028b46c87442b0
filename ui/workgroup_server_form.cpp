/*
 * Builds the workgroup server options dialog in code. Each control is created with an object name
 * and placed in one grid that sizes the dialog, and OK and Cancel close it through accept and
 * reject. Each of the two bold check boxes enables or disables the controls below it. A user's
 * click applies this at once, and every show applies both again, so check states set by code
 * before showing take effect. Each show also centres the dialog over its parent.
 */
#include "ui/workgroup_server_form.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

namespace {

// Gives the widget its object name and hands back the same pointer, so a control is created, named
// and stored in one expression.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

void makeBold(QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
}

} // namespace

TWorkgroupServerForm::TWorkgroupServerForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WorkgroupServerForm"));
    setWindowTitle(QStringLiteral("Workgroup server options"));

    CheckBoxEnableReports = named(new QCheckBox(QStringLiteral("Enable reports"), this), "CheckBoxEnableReports");
    makeBold(CheckBoxEnableReports);
    LabelAutoReportPeriod = named(
        new QLabel(QStringLiteral("Period for automatically generated mailbox reports (hours):"), this),
        "LabelAutoReportPeriod");
    LabelAutoReportPeriod->setToolTip(QStringLiteral("Only applicable for mailboxes with non-reviewed messages"));
    UpDownAutoReportPeriod = named(new QSpinBox(this), "UpDownAutoReportPeriod");
    // Hours between automatic reports, 1 to 24; without wrapping, the up arrow stops at 24 instead
    // of jumping back to 1.
    UpDownAutoReportPeriod->setRange(1, 24);
    UpDownAutoReportPeriod->setWrapping(false);
    UpDownAutoReportPeriod->setValue(1);
    UpDownAutoReportPeriod->setToolTip(
        QStringLiteral("Choose a number of hours to pass between automatic reports creation"));
    // The number changes by the arrows only.
    EditAutoReportPeriod = named(UpDownAutoReportPeriod->findChild<QLineEdit*>(), "EditAutoReportPeriod");
    // The spin box's own text field can't be typed into, yet it is enabled and disabled with the
    // other report controls.
    EditAutoReportPeriod->setReadOnly(true);
    LabelDefCharset = named(
        new QLabel(QStringLiteral("Default charset for generated reports to be sent as messages:"), this),
        "LabelDefCharset");
    LabelDefCharset->setToolTip(QStringLiteral("This has no effect on generated web-pages, which can be viewed in "
                                               "a proper charset by its selection in your browser"));
    EditDefCharset = named(new QLineEdit(this), "EditDefCharset");
    EditDefCharset->setToolTip(
        QStringLiteral("For example, \"windows-1252\",  \"windows-1250\", etc. without quotation marks"));

    CheckBoxEnableWorkgroupServer = named(new QCheckBox(QStringLiteral("Enable workgroup HTTP-server"), this),
                                          "CheckBoxEnableWorkgroupServer");
    makeBold(CheckBoxEnableWorkgroupServer);
    LabelHttpServerPort = named(new QLabel(QStringLiteral("HTTP-Server port:"), this), "LabelHttpServerPort");
    // The validator pattern "[0-9]*" also accepts an empty text, so the port field may be left
    // blank.
    EditHttpServerPort = named(new QLineEdit(this), "EditHttpServerPort");
    EditHttpServerPort->setToolTip(QStringLiteral("Enter a proper HTTP port, 80 is default"));
    // Digits only: any other key is dropped.
    EditHttpServerPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), EditHttpServerPort));
    CheckBoxHTTP10 = named(new QCheckBox(QStringLiteral("Enable HTTP/1.0 compatibility mode"), this), "CheckBoxHTTP10");
    CheckBoxHTTP10->setLayoutDirection(Qt::RightToLeft);  // the text stands left of the box
    // The fixed size policy, with a stretch after the box in its row, keeps the box at its natural
    // width on the left.
    CheckBoxHTTP10->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    CheckBoxHTTP10->setToolTip(QStringLiteral("Switch on to eliminate persistent (keep-alive) connections if a "
                                              "browser has problems with HTTP/1.1"));

    ButtonOK = named(new QPushButton(QStringLiteral("OK"), this), "ButtonOK");
    ButtonOK->setDefault(true);
    ButtonCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "ButtonCancel");
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked comes from user clicks, not from setChecked in code, so FormShow is what applies
    // values set by code.
    connect(CheckBoxEnableReports, &QCheckBox::clicked, this, [this] { CheckBoxEnableReportsClick(); });
    connect(CheckBoxEnableWorkgroupServer, &QCheckBox::clicked, this,
            [this] { CheckBoxEnableWorkgroupServerClick(); });

    auto* grid = new QGridLayout(this);
    int row = 0;
    // Rows: 0 reports box, 1 period, 2 charset, 3 an empty gap of at least 8 pixels, 4 server box,
    // 5 port, 6 HTTP/1.0 box, 7 buttons; row++ advances after a row's last cell.
    grid->addWidget(CheckBoxEnableReports, row++, 0, 1, 2);
    grid->addWidget(LabelAutoReportPeriod, row, 0);
    grid->addWidget(UpDownAutoReportPeriod, row++, 1);
    grid->addWidget(LabelDefCharset, row, 0);
    grid->addWidget(EditDefCharset, row++, 1);
    grid->setRowMinimumHeight(row++, 8);
    grid->addWidget(CheckBoxEnableWorkgroupServer, row++, 0, 1, 2);
    grid->addWidget(LabelHttpServerPort, row, 0);
    grid->addWidget(EditHttpServerPort, row++, 1);
    auto* http10 = new QHBoxLayout;
    http10->addWidget(CheckBoxHTTP10);
    http10->addStretch();
    grid->addLayout(http10, row++, 0, 1, 2);
    // The stretch before the buttons pushes OK and Cancel to the right edge.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    grid->addLayout(buttons, row, 0, 1, 2);
    // A fixed dialog.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Drops the "?" context help button from the title bar, set here before the first show.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Tab order as listed.
    QWidget* order[] = {CheckBoxEnableReports, UpDownAutoReportPeriod, EditDefCharset, CheckBoxEnableWorkgroupServer,
                        EditHttpServerPort, CheckBoxHTTP10, ButtonOK, ButtonCancel};
    // Chains each neighbouring pair, so eight widgets give seven setTabOrder calls.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TWorkgroupServerForm::CheckBoxEnableReportsClick()
{
    const bool on = CheckBoxEnableReports->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(LabelAutoReportPeriod), static_cast<QWidget*>(EditAutoReportPeriod),
                       static_cast<QWidget*>(UpDownAutoReportPeriod), static_cast<QWidget*>(LabelDefCharset),
                       static_cast<QWidget*>(EditDefCharset)})
        w->setEnabled(on);
}

void TWorkgroupServerForm::CheckBoxEnableWorkgroupServerClick()
{
    const bool on = CheckBoxEnableWorkgroupServer->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(LabelHttpServerPort), static_cast<QWidget*>(EditHttpServerPort),
                       static_cast<QWidget*>(CheckBoxHTTP10)})
        w->setEnabled(on);
}

// Applies both check boxes' current states, so the enabled controls match values put in by code
// before showing.
void TWorkgroupServerForm::FormShow()
{
    CheckBoxEnableReportsClick();
    CheckBoxEnableWorkgroupServerClick();
}

// Centring example: a parent frame centred at (500, 400) and a 300 × 200 dialog, whose rect centre
// is (149, 99), put the dialog at (351, 301).
void TWorkgroupServerForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
    // Centred on the main window.
    if (QWidget* host = parentWidget())
        move(host->frameGeometry().center() - rect().center());
}
