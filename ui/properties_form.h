#pragma once
// The message properties dialog (the cached header and the trace of its
// classification under the current rules, with "Add rule...") and the
// statistics dialog of a mailbox or of a whole tree.
#include <QDialog>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
struct MessageStatistics;

class TPropertiesForm : public QDialog {
    Q_OBJECT
public:
    explicit TPropertiesForm(QWidget* parent);
    ~TPropertiesForm() override;

    // Shows the header file's text as it is; false (error set) when it
    // cannot be read.
    bool LoadHeader(const QByteArray& path, QString* error);
    // A line of the classification trace.
    void AddTraceLine(const QByteArray& line);
    void ButtonAddRuleClick();

    // Ctrl+F: the find dialog over a pane of this dialog.
    std::function<void(QPlainTextEdit* pane)> OnFind;
    // The rule the user agreed to add: field, value.
    std::function<void(const QString& field, const QString& value)> OnAddRule;
    // Runs when the dialog closes, before it is freed.
    std::function<void()> OnClose;

    QSplitter* Splitter1 = nullptr;
    QPlainTextEdit* RichEditHeader = nullptr;
    QPlainTextEdit* RichEditConclusion = nullptr;
    QPushButton* ButtonClose = nullptr;
    QPushButton* ButtonAddRule = nullptr;

    // The last placement and conclusion pane height, kept for this run only.
    static QByteArray PropertiesPlacement;
    static int ConclusionPaneHeight;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void done(int result) override;
};

// Set while a message properties dialog is being built or shown.
extern TPropertiesForm* PropertiesForm;

class TGroupPropertiesForm : public QDialog {
    Q_OBJECT
public:
    TGroupPropertiesForm(const QString& caption, QWidget* parent);
    ~TGroupPropertiesForm() override;

    void Fill(const MessageStatistics& s);

    QLineEdit* EditCount = nullptr;
    QLineEdit* EditValidated = nullptr;
    QLineEdit* EditSpamCount = nullptr;
    QLineEdit* EditSpam = nullptr;
    QLineEdit* EditMailCount = nullptr;
    QLineEdit* EditMail = nullptr;
    QLineEdit* EditWrongSpamCount = nullptr;
    QLineEdit* EditWrongSpam = nullptr;
    QLineEdit* EditWrongMailCount = nullptr;
    QLineEdit* EditWrongMail = nullptr;
    QPushButton* ButtonClose = nullptr;

    static QByteArray GroupPropertiesPlacement;

protected:
    void paintEvent(QPaintEvent* event) override;
    void done(int result) override;
};

extern TGroupPropertiesForm* GroupPropertiesForm;
