#pragma once
// The Extensions dialog: the loaded plug-ins, and each one's own settings.
#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

class TExtensionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TExtensionsForm(QWidget* parent = nullptr);

    // One row per loaded plug-in, in load order; a row's data is its record.
    void FillPluginListView();
    // Double click or Enter: the selected plug-in's settings dialog.
    void ListViewPlugsDblClick();

    QLabel* LabelInstalled = nullptr;
    QTreeWidget* ListViewPlugs = nullptr;
    QLabel* LabelHelp = nullptr;
    QPushButton* ButtonClose = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormResize();
    // Widens the dialog, centred where it was, to show every column whole.
    void FitToColumns();
};
