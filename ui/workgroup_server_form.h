#pragma once
// The "Workgroup server options" dialog: the automatic mailbox reports (on
// or off, their period, the charset named in report mails) and the
// workgroup HTTP server (on or off, its port, HTTP/1.0 compatibility). The
// main window fills it, shows it and applies the values on OK.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TWorkgroupServerForm : public QDialog {
    Q_OBJECT
public:
    explicit TWorkgroupServerForm(QWidget* parent = nullptr);

    QCheckBox* CheckBoxEnableReports = nullptr;
    QLabel* LabelAutoReportPeriod = nullptr;
    QLineEdit* EditAutoReportPeriod = nullptr;  // the read-only text of the up-down
    QSpinBox* UpDownAutoReportPeriod = nullptr;
    QLabel* LabelDefCharset = nullptr;
    QLineEdit* EditDefCharset = nullptr;
    QCheckBox* CheckBoxEnableWorkgroupServer = nullptr;
    QLabel* LabelHttpServerPort = nullptr;
    QLineEdit* EditHttpServerPort = nullptr;
    QCheckBox* CheckBoxHTTP10 = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

    // The report controls follow "Enable reports", the server controls
    // follow "Enable workgroup HTTP-server".
    void CheckBoxEnableReportsClick();
    void CheckBoxEnableWorkgroupServerClick();
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
};
