#pragma once
// Every file dialog of the program goes through here, so tests can answer
// it without a person (and see what was asked).
#include <QString>
#include <functional>

class QWidget;

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
    FileDialogKind kind;
    QString filter;            // "Description (*.ext)"
    QString defaultExtension;  // without the dot; added to a name typed without one
};

// Shows the dialog modally (or asks the test's answerer); the chosen path,
// or empty when the user cancelled.
QString ShowFileDialog(QWidget* parent, const FileDialogRequest& request);

// Tests install an answerer; an empty function restores the real dialogs.
void SetFileDialogAnswerer(std::function<QString(const FileDialogRequest&)> answerer);
