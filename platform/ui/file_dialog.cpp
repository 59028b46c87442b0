#include "platform/ui/file_dialog.h"

#include <QFileDialog>

namespace {
std::function<QString(const FileDialogRequest&)> g_answerer;
}

void SetFileDialogAnswerer(std::function<QString(const FileDialogRequest&)> answerer)
{
    g_answerer = std::move(answerer);
}

QString ShowFileDialog(QWidget* parent, const FileDialogRequest& request)
{
    if (g_answerer)
        return g_answerer(request);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(request.kind == FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == FileDialogKind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultExtension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}
