#pragma once
// The main window's one find dialog: modeless, asks for the text, whole
// words, case and direction. What a search runs over is its Tag: a text
// pane, the cache, or nothing.
#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The target of a search. A pane that has gone since (a closed preview)
// is no target.
struct FindTarget {
    QPointer<QPlainTextEdit> pane;
    bool cache = false;
};

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    enum Option { frDown = 1, frWholeWord = 2, frMatchCase = 4, frDisableUpDown = 8 };

    explicit TFindDialog(QWidget* parent);

    QString FindText() const;
    void SetFindText(const QString& text);
    int Options() const;
    void SetOptions(int options);
    // Shows the dialog (again) in front with its text selected.
    void Execute();
    // The window's close: hides it and runs OnClose.
    void CloseDialog();

    FindTarget Tag;
    std::function<void()> OnFind;
    std::function<void()> OnClose;

    QLineEdit* EditFindText = nullptr;
    QCheckBox* CheckBoxWholeWord = nullptr;
    QCheckBox* CheckBoxMatchCase = nullptr;
    QRadioButton* RadioUp = nullptr;
    QRadioButton* RadioDown = nullptr;
    QPushButton* ButtonFindNext = nullptr;
    QPushButton* ButtonCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool closing_ = false;
};
