#pragma once
// The About box and the Acknowledgements box of the Help menu.
#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

// The date and time this program was built: "Jul 14 2005 00:27:53".
QString BuildStamp();

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    QWidget* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabelBuild = nullptr;
    QPushButton* ButtonOk = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Set while an About box exists.
extern TAboutForm* AboutForm;

class TAcknowledgementsForm : public QDialog {
    Q_OBJECT
public:
    // textLibraryBound: the text-decoding library was bound at start; its
    // credit shows only then.
    TAcknowledgementsForm(bool textLibraryBound, QWidget* parent = nullptr);
    ~TAcknowledgementsForm() override;

    QWidget* Panel = nullptr;
    QLabel* LabelTitle = nullptr;
    QLabel* LabelICS = nullptr;
    QLabel* LabelVT = nullptr;
    QLabel* LabelVexlan = nullptr;
    QPushButton* ButtonClose = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TAcknowledgementsForm* AcknowledgementsForm;
