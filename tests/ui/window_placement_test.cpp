// Window placement: the placement text, and the real main window reopening
// where it was closed, maximised or not, hidden when it was in the
// notification area, and always on a screen that exists.
#include "platform/ini_file.h"
#include "proxy/program_globals.h"
#include "ui/main_window.h"
#include "ui/window_placement.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace {

// The cases pin the format: exactly six comma-separated integers, spaces allowed, a positive size,
// and a state and saved state of 0 to 2. Magnitudes up to 16777215 pass, while width 16777216, top
// -2147483648 and left 2147483000 fail.
TEST(WindowPlacementText, OnlySixNumbersWithASizeAndKnownStatesArePlacements)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"10,20,450,600,0,0", true},
        {" -5 , -7 ,300,400,2,2", true},
        {"10,20,300,400,1,2", true},
        {"", false},
        {"10,20,300,400,0", false},
        {"10,20,450,600,0,0,0", false},
        {"10,20,300,x,0,0", false},
        {"10,20,0,400,0,0", false},
        {"10,20,300,-1,0,0", false},
        {"10,20,300,400,3,0", false},
        {"10,20,300,400,0,7", false},
        {"-16777215,16777215,16777215,16777215,0,0", true},
        {"2147483000,20,300,400,0,0", false},  // its right edge beyond any int
        {"20,-2147483648,300,400,0,0", false},
        {"20,20,300,2147483647,0,0", false},
        {"20,20,16777216,400,0,0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseWindowPlacement(c.text).has_value(), c.ok);
    }
    // The third number is the height and the fourth the width: "10,20,300,400" gives height 300
    // and width 400.
    const auto p = ParseWindowPlacement("10,20,300,400,1,2");
    ASSERT_TRUE(p);
    EXPECT_EQ((std::array{p->left, p->top, p->height, p->width, p->state, p->saved}),
              (std::array{10, 20, 300, 400, 1, 2}));
}

class WindowPlacementTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        // The server-off settings go into the fresh folder before any form is created in the test.
        WriteServerOffSettings(dir);
    }
    void setPlacement(const QByteArray& text)
    {
        IniFile ini(dir.filePath("TarnockS.ini"));
        ini.Load();
        ini.WriteString("Window", "MainWindow", text);
        ASSERT_TRUE(ini.Save());
    }
    QByteArray storedPlacement() const
    {
        IniFile ini(dir.filePath("TarnockS.ini"));
        ini.Load();
        // "(none)" tells a missing key apart from an empty one; the centring test uses it to mean
        // that no placement was written.
        return ini.ReadString("Window", "MainWindow", "(none)");
    }
    // The available geometry leaves out desktop panels; the off-screen test measures visibility
    // against it.
    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(WindowPlacementTest, NormalPlacementIsRestoredAndSavedAgain)
{
    setPlacement("60,40,450,600,0,0");
    {
        TPOP3ServerFilterForm form;
        form.FormCreate();
        EXPECT_TRUE(form.isVisible());
        // QRect takes width before height, so the stored "450,600" becomes a 600 x 450 window.
        EXPECT_EQ(form.geometry(), QRect(60, 40, 600, 450));
        form.setGeometry(70, 50, 600, 450);
        form.close();
    }
    // Closing writes the moved geometry back in the same order, height before width.
    EXPECT_EQ(storedPlacement(), "70,50,450,600,0,0");
    // The next start reads what the last one wrote.
    TPOP3ServerFilterForm again;
    again.FormCreate();
    EXPECT_EQ(again.geometry(), QRect(70, 50, 600, 450));
}

TEST_F(WindowPlacementTest, MaximisedWindowReopensMaximisedOverItsNormalRectangle)
{
    // State 2 is maximised. The stored rectangle stays the normal one, so showNormal later returns
    // to 60,40 at 600 x 450.
    setPlacement("60,40,450,600,2,0");
    {
        TPOP3ServerFilterForm form;
        form.FormCreate();
        EXPECT_TRUE(form.isMaximized());
        form.close();
    }
    EXPECT_EQ(storedPlacement(), "60,40,450,600,2,0");
    TPOP3ServerFilterForm again;
    again.FormCreate();
    ASSERT_TRUE(again.isMaximized());
    again.showNormal();
    EXPECT_EQ(again.geometry(), QRect(60, 40, 600, 450));
}

TEST_F(WindowPlacementTest, StoredMinimisedStartsHiddenAndRemembersWhereToReturn)
{
    // State 1 with a saved state of 2: the window does not open shown normally, SavedWindowState
    // holds 2, and closing writes the same text back.
    setPlacement("60,40,450,600,1,2");
    TPOP3ServerFilterForm form;
    form.FormCreate();
    EXPECT_FALSE(form.isVisible() && !form.isMinimized());
    EXPECT_EQ(SavedWindowState, 2);
    form.close();
    EXPECT_EQ(storedPlacement(), "60,40,450,600,1,2");
}

TEST_F(WindowPlacementTest, PlacementOffEveryScreenOpensVisible)
{
    const QRect s = screen();
    enum Outcome { Kept, Shrunk, Centred };
    struct Case {
        QByteArray text;
        Outcome outcome;
    } cases[] = {
        {"5000,5000,450,600,0,0", Centred},  // a monitor that is gone
        {"-3000,20,450,600,0,0", Centred},
        {"10,-2000,450,600,0,0", Centred},
        {QByteArray::number(s.right() - 120) + ",20,450,600,0,0", Kept},  // enough of it shows
        {QByteArray::number(s.right() - 20) + ",20,450,600,0,0", Centred},  // a sliver only
        {"20,20,9000,9000,0,0", Shrunk},
        {"9000,9000,9000,9000,0,0", Centred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        setPlacement(c.text);
        TPOP3ServerFilterForm form;
        form.FormCreate();
        const QRect g = form.geometry();
        const QRect seen = g.intersected(s);
        // Whatever the outcome, at least 100 x 50 pixels of the window, or all of a smaller
        // window, must lie on the screen. A left edge of s.right()-120 leaves 121 pixels showing
        // and is kept; s.right()-20 leaves 21 and is centred.
        EXPECT_GE(seen.width(), std::min(g.width(), 100));
        EXPECT_GE(seen.height(), std::min(g.height(), 50));
        const auto p = ParseWindowPlacement(c.text);
        const QRect asked(p->left, p->top, p->width, p->height);
        switch (c.outcome) {
        case Kept:
            EXPECT_EQ(g, asked);
            break;
        case Shrunk:
            // The tolerance of 6 allows for the window frame's offset.
            EXPECT_LE((g.topLeft() - asked.topLeft()).manhattanLength(), 6);
            EXPECT_LE(g.width(), s.width());
            EXPECT_LE(g.height(), s.height());
            break;
        case Centred:
            // Within the frame's few pixels.
            EXPECT_LE((g.center() - s.center()).manhattanLength(), 6);
            EXPECT_LE(g.width(), s.width());
            EXPECT_LE(g.height(), s.height());
            break;
        }
    }
}

TEST_F(WindowPlacementTest, MissingOrBrokenPlacementCentresTheDesignSize)
{
    // Each text is missing or rejected by ParseWindowPlacement, so the window falls back to 900 x
    // 600, centred on the full primary screen. On a 1280 x 1024 screen that puts it at (190, 212).
    for (const char* text : {"(none)", "", "garbage", "1,2,3", "2147483000,20,450,600,0,0"}) {
        SCOPED_TRACE(text);
        if (QByteArray(text) != "(none)")
            setPlacement(text);
        TPOP3ServerFilterForm form;
        form.FormCreate();
        const QRect s = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(form.size(), QSize(900, 600));
        EXPECT_EQ(form.pos(), QPoint(s.left() + (s.width() - 900) / 2, s.top() + (s.height() - 600) / 2));
        form.close();
        // Closing stores the fallback as a normal placement, height 600 and width 900, at wherever
        // the window ended up.
        EXPECT_EQ(storedPlacement(), QByteArray::number(form.geometry().x()) + "," + QByteArray::number(form.geometry().y()) + ",600,900,0,0");
    }
}

} // namespace
