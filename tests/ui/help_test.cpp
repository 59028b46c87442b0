// The Help menu through the real main window: the About box with its build
// stamp and the ways it closes, the acknowledgements with two or three
// credits as the text library is bound or not, and the two help pages,
// opened in the desktop's browser when they are there and silently not
// when they are missing. The shipped pages' local links all resolve.
#include "bound_text_library.h"
#include "message_list_fixture.h"

#include "proxy/vexlan_binding.h"
#include "ui/about_form.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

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

// Takes the desktop's opening of local files.
class FileOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST_F(HelpTest, HelpPagesOpenFromTheProgramFolderAndMissingOnesChangeNothing)
{
    FileOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    // Missing from the program folder: nothing opens, nothing is said.
    form->cmStart->trigger();
    form->cmContents->trigger();
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_TRUE(boxes.empty());

    QDir(dir.path()).mkdir(QStringLiteral("Html"));
    for (const char* page : {"Start.html", "docs.html"}) {
        QFile f(dir.filePath(QStringLiteral("Html/") + QLatin1String(page)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    }
    form->cmStart->trigger();
    form->cmContents->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(opener.opened.size(), 2);
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(dir.filePath(QStringLiteral("Html/Start.html"))));
    EXPECT_EQ(opener.opened[1], QUrl::fromLocalFile(dir.filePath(QStringLiteral("Html/docs.html"))));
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
