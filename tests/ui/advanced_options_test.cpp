// The advanced options dialog through the real window, by object names:
// filled from the settings, stored on OK (and still there after a restart),
// untouched by Cancel, the designed refusals of its numbers and its hints.
#include "platform/ini_file.h"
#include "platform/ui/message_box.h"
#include "proxy/program_globals.h"
#include "ui/advanced_options_form.h"
#include "ui/main_window.h"
#include "settings_dialog_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <functional>

namespace {

class AdvancedOptionsTest : public SettingsDialogTest {
protected:
    // Runs act on the dialog while it is shown; act ends it (OK or Cancel).
    void withDialog(const std::function<void(TAdvancedOptionsForm*)>& act)
    {
        EXPECT_TRUE(WithModalDialog<TAdvancedOptionsForm>(form->findChild<QAction*>("cmAdvancedOptions"), act));
    }
};

TEST_F(AdvancedOptionsTest, CommandControlsAndHints)
{
    start();
    QAction* command = form->findChild<QAction*>("cmAdvancedOptions");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), "Advanced options...");
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    withDialog([](TAdvancedOptionsForm* d) {
        EXPECT_EQ(d->windowTitle(), "Advanced Options");
        struct Hint {
            const char* name;
            const char* hint;
        } hints[] = {
            {"LabelThreshold", "Controls the dilemma of 'too many spam passed versus too many mail rejected'"},
            {"EditThreshold", "Enter a value in the range 0.0 - 1.0, excluding 0.0 and 1.0; default is 0.5"},
            {"CheckBoxBinaryWeight", "Check to enable mixing of probabilistic decision and binary logic decision; "
                                     "applied only if likelihood is involved, i.e. it is specified for at least 1 "
                                     "fired rule"},
            {"LabelBinaryWeight", "This is a level of confidence for binary logic outcome when it is mixed with "
                                  "probabilistic decision"},
            {"EditWeight", "Enter a value in the range 0.0 - 1.0, excluding 0.0 and 1.0; default is 0.75"},
            {"CheckBoxAfterCalls", "Check to ensure proper learning of plugins (if necessary and applicable - not "
                                   "every plugin supports learning)"},
            {"UpDownBodyLines", "Enter a number of lines which will be additionally available for message body "
                                "analysis"},
            {"ComboBoxSymbol", "Choose one of the symbols as delimiter"},
            {"LabelCollision", "Defines how to regulate simultaneous access to a mailbox by inbound and outbound "
                               "connections"},
            {"ComboBoxCollision", "If no errors in message transfer occurred in this default mode, then use it"},
            {"UpDownPreviewLines", "Define how many leading lines of a message to be shown in the preview window"},
        };
        for (const Hint& h : hints) {
            if (QWidget* w = child<QWidget>(d, h.name)) {
                EXPECT_EQ(w->toolTip(), h.hint) << h.name;
            }
        }
        QStringList symbols;
        for (int i = 0; i < d->ComboBoxSymbol->count(); ++i)
            symbols << d->ComboBoxSymbol->itemText(i);
        EXPECT_EQ(symbols, (QStringList{"     (blank)", "#   (grid)", "*    (asterisk)", "~   (tilde)", ">   (bracket)"}));
        EXPECT_EQ(d->ButtonOK->text(), "OK");
        EXPECT_TRUE(d->ButtonOK->isDefault());
        EXPECT_EQ(d->ButtonDefault->text(), "Restore defaults");
        // Only the arrows change the line counts.
        EXPECT_TRUE(d->UpDownBodyLines->findChild<QLineEdit*>()->isReadOnly());
        EXPECT_EQ(d->UpDownBodyLines->maximum(), 10);
        EXPECT_EQ(d->UpDownPreviewLines->minimum(), 1);
        EXPECT_EQ(d->UpDownPreviewLines->maximum(), 100);
        // Each collision item brings its own hint.
        const char* collisionHints[] = {
            "If no errors in message transfer occurred in this default mode, then use it",
            "Most proper and quick method, but not every mail-client accepts it gracefully",
            "Flexible and lengthy method, applicable only for infrequent collisions",
            "Most simple and quick method, use it if mail-client allows for the trick",
        };
        for (int i = 3; i >= 0; --i) {
            d->ComboBoxCollision->setCurrentIndex(i);
            EXPECT_EQ(d->ComboBoxCollision->toolTip(), collisionHints[i]);
        }
        // The weight follows its box.
        d->CheckBoxBinaryWeight->click();
        EXPECT_EQ(d->EditWeight->isEnabled(), d->CheckBoxBinaryWeight->isChecked());
        EXPECT_EQ(d->LabelBinaryWeight->isEnabled(), d->CheckBoxBinaryWeight->isChecked());
    });
}

TEST_F(AdvancedOptionsTest, FilledFromTheSettings)
{
    start("Threshold=0.25\r\nMixWeight=0.5\r\nMixBinaryAndFuzzy=0\r\nPluginAfterCalls=0\r\nTopMessageLinesView=40\r\n"
          "TopBodyLinesProcess=7\r\nAccountDelimiter=126\r\nSafeInboundOutbound=2\r\n");
    withDialog([](TAdvancedOptionsForm* d) {
        EXPECT_EQ(d->EditThreshold->text(), " 0.25");
        EXPECT_EQ(d->EditWeight->text(), " 0.50");
        EXPECT_FALSE(d->CheckBoxBinaryWeight->isChecked());
        EXPECT_FALSE(d->EditWeight->isEnabled());
        EXPECT_FALSE(d->CheckBoxAfterCalls->isChecked());
        EXPECT_EQ(d->UpDownPreviewLines->value(), 40);
        EXPECT_EQ(d->UpDownBodyLines->value(), 7);
        EXPECT_EQ(d->ComboBoxSymbol->currentText(), "~   (tilde)");
        EXPECT_EQ(d->ComboBoxCollision->currentIndex(), 2);
        EXPECT_EQ(d->ComboBoxCollision->toolTip(),
                  "Flexible and lengthy method, applicable only for infrequent collisions");
    });
}

TEST_F(AdvancedOptionsTest, OkStoresWhatTheDialogShowsAndItSurvivesARestart)
{
    start();
    withDialog([](TAdvancedOptionsForm* d) {
        d->EditThreshold->setText("0.7");
        d->CheckBoxBinaryWeight->setChecked(true);
        d->EditWeight->setText(" 0.9");
        d->CheckBoxAfterCalls->setChecked(false);
        d->UpDownBodyLines->setValue(10);
        d->UpDownPreviewLines->setValue(5);
        d->ComboBoxSymbol->setCurrentIndex(4);
        d->ComboBoxCollision->setCurrentIndex(3);
        d->ButtonOK->click();
    });
    const auto check = [] {
        EXPECT_FLOAT_EQ(Threshold, 0.7f);
        EXPECT_FLOAT_EQ(MixWeight, 0.9f);
        EXPECT_TRUE(MixBinaryAndFuzzy);
        EXPECT_FALSE(PluginAfterCalls);
        EXPECT_EQ(TopBodyLinesProcess, 10);
        EXPECT_EQ(TopMessageLinesView, 5);
        EXPECT_EQ(AccountDelimiter, '>');
        EXPECT_EQ(SafeInboundOutbound, 0);
    };
    check();
    EXPECT_TRUE(form->Pop3Server1->WeakMaildropLock);
    restart();
    check();
    EXPECT_TRUE(form->Pop3Server1->WeakMaildropLock);
    // Reopened, the last collision item shows again.
    withDialog([](TAdvancedOptionsForm* d) { EXPECT_EQ(d->ComboBoxCollision->currentIndex(), 3); });
}

TEST_F(AdvancedOptionsTest, NumbersOutsideTheOpenIntervalGiveTheDefaults)
{
    struct Case {
        const char* typed;
        float threshold;
    } cases[] = {
        {"1", 0.5f}, {"0", 0.5f}, {"-0.3", 0.5f}, {"0,7", 0.5f}, {"0.999", 0.999f}, {"abc", 0.5f},
        {"0.25xyz", 0.25f}, {".4", 0.4f}, {"0.99999999", 0.5f},  // 1 once held as a setting
        {"0.0000000000000000000000000000000000000000000001", 0.5f}, {"", 0.5f},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        withDialog([&](TAdvancedOptionsForm* d) {
            d->EditThreshold->setText(c.typed);
            d->EditWeight->setText(c.typed);
            d->ButtonOK->click();
        });
        EXPECT_FLOAT_EQ(Threshold, c.threshold);
        EXPECT_FLOAT_EQ(MixWeight, c.threshold == 0.5f ? 0.75f : c.threshold);
    }
}

TEST_F(AdvancedOptionsTest, OkWithoutEditsChangesNoValue)
{
    // Values "%5.2f" cannot show are shown exactly, so OK keeps them.
    for (const char* v : {"0.999", "0.125", "0.0001", "0.5"}) {
        SCOPED_TRACE(v);
        start("Threshold=" + QByteArray(v) + "\r\nMixWeight=" + QByteArray(v) + "\r\n");
        const float threshold = Threshold;
        withDialog([](TAdvancedOptionsForm* d) { d->ButtonOK->click(); });
        EXPECT_EQ(Threshold, threshold);
        EXPECT_EQ(MixWeight, threshold);
        form.reset();
        ResetProgramGlobals();
    }
}

TEST_F(AdvancedOptionsTest, RestoreDefaultsThenCancelChangesNothing)
{
    start("Threshold=0.25\r\nMixWeight=0.5\r\nPluginAfterCalls=0\r\nTopMessageLinesView=40\r\n"
          "TopBodyLinesProcess=7\r\nAccountDelimiter=126\r\nSafeInboundOutbound=1\r\n");
    withDialog([](TAdvancedOptionsForm* d) {
        d->ButtonDefault->click();
        EXPECT_EQ(d->EditThreshold->text(), "0.5");
        EXPECT_EQ(d->EditWeight->text(), "0.75");
        EXPECT_TRUE(d->CheckBoxAfterCalls->isChecked());
        EXPECT_EQ(d->ComboBoxCollision->currentIndex(), 0);
        EXPECT_EQ(d->ComboBoxCollision->toolTip(),
                  "If no errors in message transfer occurred in this default mode, then use it");
        EXPECT_EQ(d->UpDownBodyLines->value(), 0);
        EXPECT_EQ(d->UpDownPreviewLines->value(), 21);
        EXPECT_EQ(d->ComboBoxSymbol->currentText(), "~   (tilde)");  // keeps its choice
        d->ButtonCancel->click();
    });
    EXPECT_FLOAT_EQ(Threshold, 0.25f);
    EXPECT_FLOAT_EQ(MixWeight, 0.5f);
    EXPECT_FALSE(PluginAfterCalls);
    EXPECT_EQ(TopMessageLinesView, 40);
    EXPECT_EQ(TopBodyLinesProcess, 7);
    EXPECT_EQ(AccountDelimiter, '~');
    EXPECT_EQ(SafeInboundOutbound, 1);
}

TEST_F(AdvancedOptionsTest, UnofferedDelimiterShowsTheGridAndOkStoresIt)
{
    // The settings reader already turns such a character into "#"; the
    // dialog does the same for whatever the running value holds.
    start();
    AccountDelimiter = '!';
    withDialog([](TAdvancedOptionsForm* d) {
        EXPECT_EQ(d->ComboBoxSymbol->currentText(), "#   (grid)");
        d->ButtonOK->click();
    });
    EXPECT_EQ(AccountDelimiter, '#');
}

} // namespace
