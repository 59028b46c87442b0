/*
 * Builds the Advanced Options dialog and supplies the text form of its two settings that lie
 * strictly between 0 and 1. The constructor lays out three group boxes and a button row and wires
 * the collision combo, the binary-weight checkbox and the defaults button to their handlers. The
 * caller fills the controls before showing the dialog; showEvent then runs FormShow so the
 * collision tooltip and the weight field's enabled state match those values. UnitIntervalText and
 * ReadUnitInterval are paired: the first picks a text that the second reads back as the same
 * float.
 */
#include "ui/advanced_options_form.h"

#include "ui/dialog_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <charconv>

// Position in this array is the index in ComboBoxCollision and selects the hint shown as its
// tooltip; entries 0 and 3 store the same safeInboundOutbound value and differ only in
// weakMaildropLock. Restore defaults picks index 0.
const CollisionChoice kCollisionChoices[4] = {
    {"none, try to process concurrently", 0, false,
     "If no errors in message transfer occurred in this default mode, then use it"},
    {"return busy status promptly", 1, false,
     "Most proper and quick method, but not every mail-client accepts it gracefully"},
    {"wait until not busy, then proceed", 2, false,
     "Flexible and lengthy method, applicable only for infrequent collisions"},
    {"return success status with empty data", 0, true,
     "Most simple and quick method, use it if mail-client allows for the trick"},
};

namespace {

// Listed in ComboBoxSymbol in this order; each text begins with its symbol, the first with a
// blank.
const char* const kDelimiterItems[] = {"     (blank)", "#   (grid)", "*    (asterisk)", "~   (tilde)", ">   (bracket)"};
const char kUnitHintThreshold[] = "Enter a value in the range 0.0 - 1.0, excluding 0.0 and 1.0; default is 0.5";
const char kUnitHintWeight[] = "Enter a value in the range 0.0 - 1.0, excluding 0.0 and 1.0; default is 0.75";

bool inOpenUnit(float v)
{
    return v > 0.0f && v < 1.0f;
}

} // namespace

QString UnitIntervalText(float value)
{
    // The width of 5 pads the text, e.g. 0.5 gives " 0.50"; ReadUnitInterval trims blanks, so the
    // padding does not matter when it is read back.
    const QString fixed = QString::asprintf("%5.2f", double(value));
    // The default of -1 lies outside the interval, so an unreadable text never matches an in-range
    // value. Example: 0.333f prints as " 0.33", which reads back as 0.33f, not equal, so the exact
    // form below is used instead.
    if (ReadUnitInterval(fixed, -1.0f) == value)
        return fixed;
    char buf[64];
    // Fixed notation with no precision gives the shortest text that round-trips, e.g. "0.333"; on
    // an error the result is empty.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, ec == std::errc() ? end - buf : 0);
}

float ReadUnitInterval(const QString& text, float def)
{
    const QByteArray t = text.toLatin1().trimmed();
    qsizetype i = 0;
    // The scan takes the longest prefix made of a sign, digits, a point and digits; anything after
    // it is ignored, so "0.5xyz" reads as 0.5.
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
    }
    double v = 0.0;
    // Parses only if something followed the sign and the prefix is not a lone point; empty text,
    // "abc", "-" or "." leave v at 0, which then gives def.
    if (i > digitsFrom && !(i == digitsFrom + 1 && t[digitsFrom] == '.'))
        std::from_chars(t.constData() + (t[0] == '+' ? 1 : 0), t.constData() + i, v);
    // Judged as the setting will hold it, so it reads back unchanged.
    const float f = static_cast<float>(v);
    // Example: "0.75" returns 0.75, while "1.0" and "0.99999999" (which becomes 1.0f as a float)
    // return def.
    return inOpenUnit(f) ? f : def;
}

TAdvancedOptionsForm::TAdvancedOptionsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AdvancedOptionsForm"));
    setWindowTitle(QStringLiteral("Advanced Options"));
    auto* layout = new QVBoxLayout(this);

    auto* analysis = NamedControl(new QGroupBox(QStringLiteral("Spam analysis")), "GroupBoxAnalysis");
    auto* a = new QGridLayout(analysis);
    LabelThreshold = NamedControl(new QLabel(QStringLiteral("Probability threshold for spam detection:")), "LabelThreshold",
                           "Controls the dilemma of 'too many spam passed versus too many mail rejected'");
    EditThreshold = NamedControl(new QLineEdit, "EditThreshold", kUnitHintThreshold);
    CheckBoxBinaryWeight = NamedControl(
        new QCheckBox(QStringLiteral("Consider order of rules as binary logic part in final decision based on likelihood:")),
        "CheckBoxBinaryWeight",
        "Check to enable mixing of probabilistic decision and binary logic decision; applied only if likelihood is "
        "involved, i.e. it is specified for at least 1 fired rule");
    LabelBinaryWeight =
        NamedControl(new QLabel(QStringLiteral("Weight of binary logic outcome while mixing with final decision likelihood:")),
              "LabelBinaryWeight",
              "This is a level of confidence for binary logic outcome when it is mixed with probabilistic decision");
    EditWeight = NamedControl(new QLineEdit, "EditWeight", kUnitHintWeight);
    CheckBoxAfterCalls =
        NamedControl(new QCheckBox(QStringLiteral("Enable active confirmation (ensure plugin aftercall in any case):")),
              "CheckBoxAfterCalls",
              "Check to ensure proper learning of plugins (if necessary and applicable - not every plugin supports "
              "learning)");
    auto* afterInfo = WrappedLabel("LabelAfterCallsInfo",
                              "This option concerns only plugin calls after processing of messages. Irrespectively "
                              "to it plugins always get called during processing of messages.");
    auto* afterOn = WrappedLabel("LabelAfterCallsOn",
                            "If checked, plugins are invoked after message processing by Confirm command and can "
                            "learn mail/spam identification made by user. The checked option may slow down entire "
                            "process.");
    auto* afterOff = WrappedLabel("LabelAfterCallsOff",
                             "If not checked, plugins are not necessarily invoked after message processing. This "
                             "happens only if at least one true mail is left for downloading from remote server.");
    LabelBodyLines = NamedControl(new QLabel(QStringLiteral("Number of lines of message body to preload:")), "LabelBodyLines");
    UpDownBodyLines = ArrowsOnlySpinBox("UpDownBodyLines", 0, 10,
                                "Enter a number of lines which will be additionally available for message body analysis");
    for (QLineEdit* e : {EditThreshold, EditWeight})
        e->setMaximumWidth(80);
    // A post-increment in the second call of a pair keeps a label and its field on one row;
    // checkbox and explanation rows span both columns.
    int row = 0;
    a->addWidget(LabelThreshold, row, 0);
    a->addWidget(EditThreshold, row++, 1);
    a->addWidget(CheckBoxBinaryWeight, row++, 0, 1, 2);
    a->addWidget(LabelBinaryWeight, row, 0);
    a->addWidget(EditWeight, row++, 1);
    a->addWidget(CheckBoxAfterCalls, row++, 0, 1, 2);
    a->addWidget(afterInfo, row++, 0, 1, 2);
    a->addWidget(afterOn, row++, 0, 1, 2);
    a->addWidget(afterOff, row++, 0, 1, 2);
    a->addWidget(LabelBodyLines, row, 0);
    a->addWidget(UpDownBodyLines, row++, 1);
    // Column 0 takes all spare width, so the fields on the right keep their own width.
    a->setColumnStretch(0, 1);
    layout->addWidget(analysis);

    auto* client = NamedControl(new QGroupBox(QStringLiteral("Mail-client integration")), "GroupBoxClient");
    auto* c = new QGridLayout(client);
    LabelSymbol = NamedControl(new QLabel(QStringLiteral("Delimiter of 3 main parts within mail account string:")), "LabelSymbol");
    ComboBoxSymbol = NamedControl(new QComboBox, "ComboBoxSymbol", "Choose one of the symbols as delimiter");
    for (const char* item : kDelimiterItems)
        ComboBoxSymbol->addItem(QString::fromLatin1(item));
    auto* syntax = WrappedLabel("LabelSyntax",
                           "Mail-client setup must use the following syntax for an account: "
                           "<username>#<mail-server>[#<mail address>], where # is the delimiter. The last part is "
                           "optional.");
    // Plain text, so the angle-bracketed placeholders are shown rather than read as HTML tags.
    syntax->setTextFormat(Qt::PlainText);
    LabelCollision = NamedControl(new QLabel(QStringLiteral("Collision resolution method:")), "LabelCollision",
                           "Defines how to regulate simultaneous access to a mailbox by inbound and outbound "
                           "connections");
    ComboBoxCollision = NamedControl(new QComboBox, "ComboBoxCollision");
    for (const CollisionChoice& choice : kCollisionChoices)
        ComboBoxCollision->addItem(QString::fromLatin1(choice.text));
    c->addWidget(LabelSymbol, 0, 0);
    c->addWidget(ComboBoxSymbol, 0, 1);
    c->addWidget(syntax, 1, 0, 1, 2);
    c->addWidget(LabelCollision, 2, 0);
    c->addWidget(ComboBoxCollision, 2, 1);
    c->setColumnStretch(0, 1);
    layout->addWidget(client);

    auto* preview = NamedControl(new QGroupBox(QStringLiteral("Message preview")), "GroupBoxPreview");
    auto* p = new QGridLayout(preview);
    LabelPreviewLines = NamedControl(new QLabel(QStringLiteral("Number of message lines to preview:")), "LabelPreviewLines");
    UpDownPreviewLines = ArrowsOnlySpinBox("UpDownPreviewLines", 1, 100,
                                   "Define how many leading lines of a message to be shown in the preview window");
    p->addWidget(LabelPreviewLines, 0, 0);
    p->addWidget(UpDownPreviewLines, 0, 1);
    p->setColumnStretch(0, 1);
    layout->addWidget(preview);

    auto* buttons = new QHBoxLayout;
    ButtonDefault = NamedControl(new QPushButton(QStringLiteral("Restore defaults")), "ButtonDefault");
    ButtonOK = NamedControl(new QPushButton(QStringLiteral("OK")), "ButtonOK");
    ButtonCancel = NamedControl(new QPushButton(QStringLiteral("Cancel")), "ButtonCancel");
    ButtonOK->setDefault(true);
    buttons->addWidget(ButtonDefault);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    // The dialog takes the layout's size hint as a fixed size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(560);

    // currentIndexChanged also fires for changes made by code, but not when the index stays the
    // same; clicked fires only for user clicks, not for setChecked. FormShow therefore refreshes
    // both.
    connect(ComboBoxCollision, &QComboBox::currentIndexChanged, this, [this] { ComboBoxCollisionChange(); });
    connect(CheckBoxBinaryWeight, &QCheckBox::clicked, this, [this] { CheckBoxBinaryWeightClick(); });
    connect(ButtonDefault, &QPushButton::clicked, this, [this] { ButtonDefaultClick(); });
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TAdvancedOptionsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window;
    // FormShow runs only when the program shows the dialog.
    if (!event->spontaneous())
        FormShow();
}

void TAdvancedOptionsForm::FormShow()
{
    ComboBoxCollisionChange();
    CheckBoxBinaryWeightClick();
}

void TAdvancedOptionsForm::ComboBoxCollisionChange()
{
    const int i = ComboBoxCollision->currentIndex();
    // An index outside 0..3, such as -1 for an empty combo, clears the tooltip.
    ComboBoxCollision->setToolTip(i >= 0 && i < 4 ? QString::fromLatin1(kCollisionChoices[i].hint) : QString());
}

void TAdvancedOptionsForm::CheckBoxBinaryWeightClick()
{
    const bool on = CheckBoxBinaryWeight->isChecked();
    EditWeight->setEnabled(on);
    LabelBinaryWeight->setEnabled(on);
}

void TAdvancedOptionsForm::ButtonDefaultClick()
{
    // Restores the threshold, weight, after-calls, collision method and both line counts; the
    // binary-weight checkbox and the delimiter stay as they are.
    EditThreshold->setText(QStringLiteral("0.5"));
    EditWeight->setText(QStringLiteral("0.75"));
    CheckBoxAfterCalls->setChecked(true);
    ComboBoxCollision->setCurrentIndex(0);
    // setCurrentIndex(0) emits nothing when 0 is already current, so the tooltip is refreshed
    // explicitly.
    ComboBoxCollisionChange();
    UpDownBodyLines->setValue(0);
    UpDownPreviewLines->setValue(21);
}
