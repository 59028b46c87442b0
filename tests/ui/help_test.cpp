// The Help menu through the real main window: the About box with its build
// stamp and the ways it closes, the acknowledgements with two or three
// credits as the text library is bound or not, and the two help pages in
// the program's own help window (links between them followed inside it,
// links out given to the desktop, a missing page named with its path). The
// shipped pages' local links all resolve.
#include "bound_text_library.h"
#include "message_list_fixture.h"
#include "shortcut_input.h"

#include "proxy/vexlan_binding.h"
#include "ui/about_form.h"
#include "ui/help_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

namespace {

using msglist::MessageListTest;
using HelpTest = MessageListTest;

TEST_F(HelpTest, MenuItems)
{
    QMenu* help = form->findChild<QMenu*>(QStringLiteral("Help"));
    ASSERT_TRUE(help);
    QStringList items;
    for (QAction* a : help->actions())
        if (!a->isSeparator())
            items << a->text() + "|" + a->shortcut().toString();
    EXPECT_EQ(items.join(", "), "About...|, Acknowledgements...|, Getting started...|, Contents...|F1, &Debug|");
    EXPECT_EQ(form->menuBar()->actions().last()->menu(), help);
}

TEST_F(HelpTest, AboutBoxShowsTheBuildStampAndClosesEveryWay)
{
    const QRegularExpression stamp(QStringLiteral("^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
                                                  "20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"));
    EXPECT_TRUE(stamp.match(BuildStamp()).hasMatch()) << BuildStamp().toStdString();
    const std::function<void(TAboutForm*)> closers[] = {
        [](TAboutForm* box) { input::TypeKey(box, Qt::Key_Escape); },
        [](TAboutForm* box) { input::TypeKey(box->ButtonOk, Qt::Key_Return); },
        [](TAboutForm* box) { input::ClickAt(box->Image1, QPoint(30, 250)); },
        [](TAboutForm* box) { box->ButtonOk->click(); },
    };
    for (const auto& close : closers) {
        bool closed = false;
        ASSERT_TRUE(WithModalDialog<TAboutForm>(form->cmAbout, [&](TAboutForm* box) {
            EXPECT_EQ(AboutForm, box);
            EXPECT_EQ(box->Label2->text(), "Tarnock v.2.3");
            EXPECT_TRUE(box->Label2->font().bold());
            EXPECT_EQ(box->LabelBuild->text(), BuildStamp());
            EXPECT_TRUE(box->LabelBuild->alignment() & Qt::AlignRight);
            EXPECT_EQ(box->ButtonOk->text(), "Ok");
            EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
            EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(box->Image1->size(), QSize(450, 300));
            close(box);
            closed = !box->isVisible() && box->result() == QDialog::Rejected;
        }));
        EXPECT_TRUE(closed);
        EXPECT_EQ(AboutForm, nullptr) << "freed after use";
    }
}

TEST_F(HelpTest, AcknowledgementsCreditTheTextLibraryOnlyWhenItIsBound)
{
    const auto credits = [&] {
        QStringList shown;
        EXPECT_TRUE(WithModalDialog<TAcknowledgementsForm>(form->cmAcknowledgement, [&](TAcknowledgementsForm* box) {
            EXPECT_EQ(box->LabelTitle->text(), "Acknowledgements");
            EXPECT_FALSE(box->LabelTitle->isEnabled()) << "greyed";
            for (QLabel* credit : {box->LabelICS, box->LabelVT, box->LabelVexlan})
                if (credit->isVisible())
                    shown << credit->objectName();
            EXPECT_TRUE(box->LabelICS->text().contains("Qt Network"));
            EXPECT_TRUE(box->LabelVT->text().contains("Qt Widgets"));
            EXPECT_TRUE(box->LabelVexlan->text().contains("vexlan2"));
            // A click on the panel closes it.
            input::ClickAt(box->Panel, QPoint(5, 5));
            EXPECT_FALSE(box->isVisible());
        }));
        return shown;
    };
    UnbindVexlanLibrary();
    EXPECT_EQ(credits(), QStringList({"LabelICS", "LabelVT"}));
    {
        BoundTextLibrary library;
        ASSERT_TRUE(library.bound());
        EXPECT_EQ(credits(), QStringList({"LabelICS", "LabelVT", "LabelVexlan"}));
    }
    EXPECT_EQ(AcknowledgementsForm, nullptr);
}

// Takes the desktop's opening of URLs (its browser) and notes them.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    DesktopOpener()
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~DesktopOpener() override
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }

private:
    static constexpr const char* kSchemes[] = {"file", "http", "https", "mailto"};
};

// The help window on the real main window, shown and active, with the
// program folder's Html folder holding the given pages (none: no folder).
class HelpWindowTest : public HelpTest {
protected:
    void SetUp() override
    {
        HelpTest::SetUp();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow(); }));
    }
    void TearDown() override
    {
        EXPECT_TRUE(boxes.empty()) << "no message box, no browser: the window says it all";
        EXPECT_TRUE(desktop.opened.isEmpty() || allowDesktop);
        HelpTest::TearDown();
    }
    // Copies the shipped pages into the program folder.
    void shipPages(const QStringList& pages = {"Start.html", "docs.html"})
    {
        QDir(dir.path()).mkpath(QStringLiteral("Html"));
        for (const QString& page : pages) {
            QFile::remove(pagePath(page));
            ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Html/") + page, pagePath(page)));
        }
    }
    void writePage(const QString& page, const QByteArray& html)
    {
        QDir(dir.path()).mkpath(QStringLiteral("Html"));
        QFile f(pagePath(page));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(html);
    }
    QString pagePath(const QString& page) const { return dir.filePath(QStringLiteral("Html/") + page); }
    THelpBrowser* browser() const { return form->HelpWindow ? form->HelpWindow->Browser : nullptr; }
    // The page the window shows, with the window up.
    bool shows(const QString& page) const
    {
        return form->HelpWindow && form->HelpWindow->isVisible()
            && browser()->source().adjusted(QUrl::RemoveFragment) == QUrl::fromLocalFile(pagePath(page));
    }
    // A click on the link whose text is text, as a person clicks it.
    void clickLink(const QString& text)
    {
        QTextBrowser* b = browser();
        QTextCursor found = b->document()->find(text);
        while (!found.isNull() && !found.charFormat().isAnchor())
            found = b->document()->find(text, found);
        ASSERT_FALSE(found.isNull()) << "no link " << text.toStdString();
        b->setTextCursor(found);
        b->ensureCursorVisible();
        QTextCursor inside(b->document());
        inside.setPosition(found.selectionStart() + 1);
        const QPoint at = b->cursorRect(inside).center();
        ASSERT_TRUE(b->viewport()->rect().contains(at));
        input::ClickAt(b->viewport(), at);
    }

    DesktopOpener desktop;
    bool allowDesktop = false;
};

// Getting started and Contents, by menu and by F1 in the message list, show
// their pages in the program's own window: the desktop's browser (which may
// refuse to run as root, or be missing) is never asked.
TEST_F(HelpWindowTest, MenuAndF1ShowThePagesInTheProgramsOwnWindow)
{
    shipPages();
    const struct {
        const char* how;
        std::function<void()> open;
        const char* page;
        const char* title;
        const char* heading;
    } cases[] = {
        {"Getting started...", [&] { form->cmStart->trigger(); }, "Start.html", "Tarnock: getting started",
         "Getting started"},
        {"Contents...", [&] { form->cmContents->trigger(); }, "docs.html", "Tarnock: contents", "Tarnock contents"},
        {"F1 in the message list",
         [&] {
             form->activateWindow();
             ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow(); }));
             static_cast<QWidget*>(list)->setFocus();
             ASSERT_TRUE(WaitUntil([&] { return list->hasFocus(); }));
             EXPECT_TRUE(input::PressKeyWithShortcuts(Qt::Key_F1));
         },
         "docs.html", "Tarnock: contents", "Tarnock contents"},
    };
    THelpWindow* window = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (form->HelpWindow)
            form->HelpWindow->close();
        c.open();
        ASSERT_TRUE(shows(QString::fromLatin1(c.page)));
        EXPECT_EQ(form->HelpWindow->windowTitle(), c.title);
        EXPECT_TRUE(browser()->toPlainText().startsWith(QLatin1String(c.heading)));
        EXPECT_TRUE(form->HelpWindow->isWindow());
        // One window for both pages.
        if (window) {
            EXPECT_EQ(form->HelpWindow, window);
        }
        window = form->HelpWindow;
    }
    // Its Close button closes it.
    form->HelpWindow->ButtonClose->click();
    EXPECT_FALSE(form->HelpWindow->isVisible());
}

// A link between the pages is followed inside the window, to the page and
// to an anchor of it; a link out goes to the desktop's browser.
TEST_F(HelpWindowTest, LinksBetweenThePagesStayInsideAndLinksOutGoToTheDesktop)
{
    shipPages();
    form->cmStart->trigger();
    ASSERT_TRUE(shows("Start.html"));
    clickLink("contents");
    ASSERT_TRUE(shows("docs.html"));
    EXPECT_EQ(form->HelpWindow->windowTitle(), "Tarnock: contents");
    clickLink("Getting started");
    ASSERT_TRUE(shows("Start.html"));
    // To a part of the other page: there, scrolled down to it.
    clickLink("black and white lists");
    ASSERT_TRUE(shows("docs.html"));
    EXPECT_EQ(browser()->source().fragment(), "lists");
    EXPECT_GT(browser()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(desktop.opened.isEmpty());

    writePage("Start.html", "<html><head><title>Out</title></head><body><p><a href=\"https://example.org/tarnock\">"
                            "the web site</a> and <a href=\"mailto:help@example.org\">mail</a></p></body></html>");
    form->cmStart->trigger();
    ASSERT_TRUE(shows("Start.html"));
    clickLink("the web site");
    clickLink("mail");
    EXPECT_EQ(desktop.opened, (QList<QUrl>{QUrl("https://example.org/tarnock"), QUrl("mailto:help@example.org")}));
    EXPECT_TRUE(shows("Start.html")) << "the window stays on its page";
    allowDesktop = true;
}

// A page missing from the program folder: the window says so, with the
// page's path, however it was asked for.
TEST_F(HelpWindowTest, AMissingPageIsNamedInTheWindowWithItsPath)
{
    const struct {
        const char* name;
        QStringList shipped;
        std::function<void()> open;
        const char* missing;
    } cases[] = {
        {"no Html folder, Getting started", {}, [&] { form->cmStart->trigger(); }, "Start.html"},
        {"no Html folder, Contents", {}, [&] { form->cmContents->trigger(); }, "docs.html"},
        {"the link to a missing page",
         {"Start.html"},
         [&] {
             form->cmStart->trigger();
             ASSERT_TRUE(shows("Start.html"));
             clickLink("contents");
         },
         "docs.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath(QStringLiteral("Html"))).removeRecursively();
        if (!c.shipped.isEmpty())
            shipPages(c.shipped);
        c.open();
        ASSERT_TRUE(shows(QString::fromLatin1(c.missing)));
        EXPECT_EQ(form->HelpWindow->windowTitle(), "Help page missing");
        EXPECT_TRUE(browser()->toPlainText().contains(pagePath(QString::fromLatin1(c.missing)) + " is not there"))
            << browser()->toPlainText().toStdString();
    }
    // Put back, the page shows when asked for again.
    shipPages();
    form->cmContents->trigger();
    ASSERT_TRUE(shows("docs.html"));
    EXPECT_EQ(form->HelpWindow->windowTitle(), "Tarnock: contents");
}

// The targets and anchors of a page.
struct PageLinks {
    QStringList hrefs;
    QSet<QString> anchors;
};

PageLinks ReadLinks(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString html = QString::fromUtf8(f.readAll());
    PageLinks links;
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*\"([^\"]*)\""));
    static const QRegularExpression anchor(QStringLiteral("\\b(?:id|name)\\s*=\\s*\"([^\"]*)\""));
    for (auto it = href.globalMatch(html); it.hasNext();)
        links.hrefs << it.next().captured(1);
    for (auto it = anchor.globalMatch(html); it.hasNext();)
        links.anchors << it.next().captured(1);
    return links;
}

TEST(HelpPages, EveryLocalLinkAndAnchorResolves)
{
    const QString folder = QStringLiteral(TARNOCK_BIN_DIR "/Html/");
    const QStringList pages = QDir(folder).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    EXPECT_EQ(QSet<QString>(pages.begin(), pages.end()), QSet<QString>({"Start.html", "docs.html"}));
    int checked = 0;
    for (const QString& page : pages) {
        const PageLinks links = ReadLinks(folder + page);
        for (const QString& href : links.hrefs) {
            SCOPED_TRACE((page + " -> " + href).toStdString());
            if (href.contains(QLatin1String("://")) || href.startsWith(QLatin1String("mailto:")))
                continue;  // not a local link
            const QString file = href.section(QLatin1Char('#'), 0, 0);
            const QString fragment = href.section(QLatin1Char('#'), 1);
            const QString target = file.isEmpty() ? page : file;
            ASSERT_TRUE(QFile::exists(folder + target));
            if (!fragment.isEmpty()) {
                EXPECT_TRUE(ReadLinks(folder + target).anchors.contains(fragment));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    // Plain pages: no scripts.
    for (const QString& page : pages) {
        QFile f(folder + page);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray html = f.readAll().toLower();
        EXPECT_FALSE(html.contains("<script")) << page.toStdString();
        EXPECT_FALSE(html.contains("javascript:")) << page.toStdString();
    }
}

} // namespace

#include "help_test.moc"
