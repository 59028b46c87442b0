#pragma once
// The help window: the help pages of the program folder shown in the
// program's own window, so that they open whatever user runs the program
// and whatever browser the machine has (or none). Links between the pages
// are followed inside it; links out go to the desktop's browser. A page
// that is not there is named in the window instead.
#include <QTextBrowser>
#include <QWidget>

class QPushButton;

// Renders the pages; a local page that is missing becomes a short page that
// says so with its path.
class THelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* parent = nullptr);

    // Shows the page at path (a file of the program folder) and brings the
    // window to the front.
    void ShowPage(const QString& path);

    THelpBrowser* Browser = nullptr;
    QPushButton* ButtonClose = nullptr;
};

// The page shown in place of a help page that is not there.
QString MissingHelpPageHtml(const QString& path);
