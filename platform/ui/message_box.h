#pragma once
// Every message box of the program goes through here, so tests can answer
// it without a person (and see what was asked).
#include <QString>
#include <functional>

class QWidget;

// Button sets and answers with the desktop's numbers.
constexpr int MB_OK = 0, MB_OKCANCEL = 1, MB_YESNOCANCEL = 3, MB_YESNO = 4;
constexpr int MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
              MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

struct MessageBoxRequest {
    QString text;
    QString caption;
    int flags;
};

// Shows the box modally (or asks the test's answerer) and returns the answer.
int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, int flags);

// Tests install an answerer; an empty function restores the real boxes.
void SetMessageBoxAnswerer(std::function<int(const MessageBoxRequest&)> answerer);
