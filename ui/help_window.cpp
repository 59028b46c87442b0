#include "ui/help_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

QString MissingHelpPageHtml(const QString& path)
{
    const QString why = QFileInfo::exists(path) ? QStringLiteral("cannot be read") : QStringLiteral("is not there");
    return QStringLiteral("<html><head><title>Help page missing</title></head><body>"
                          "<h1>Help page missing</h1>"
                          "<p>The help page <code>%1</code> %2. The help pages belong in the folder "
                          "<code>Html</code> beside the program.</p></body></html>")
        .arg(path.toHtmlEscaped(), why);
}

THelpBrowser::THelpBrowser(QWidget* parent) : QTextBrowser(parent)
{
    // Relative and file links stay here; every other link is the desktop's.
    setOpenLinks(true);
    setOpenExternalLinks(true);
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name)
{
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (type == QTextDocument::HtmlResource && url.isLocalFile()) {
        const QString path = url.toLocalFile();
        const QFileInfo file(path);
        if (!file.isFile() || !file.isReadable())
            return MissingHelpPageHtml(path);
    }
    return QTextBrowser::loadResource(type, url);
}

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(tr("Help"));
    Browser = new THelpBrowser(this);
    Browser->setObjectName(QStringLiteral("HelpBrowser"));
    ButtonClose = new QPushButton(tr("Close"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    // Without a window manager there is no title bar to close it by.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Browser);
    layout->addLayout(buttons);

    // The window's title is the page's.
    connect(Browser, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = Browser->documentTitle();
        setWindowTitle(title.isEmpty() ? tr("Help") : title);
    });
    resize(800, 640);
}

void THelpWindow::ShowPage(const QString& path)
{
    const QUrl page = QUrl::fromLocalFile(path);
    // Asked again for the page it shows (which may have come or gone
    // since): read it again.
    if (Browser->source() == page)
        Browser->reload();
    else
        Browser->setSource(page);
    show();
    raise();
    activateWindow();
}
