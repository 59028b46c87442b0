#include "ui/properties_form.h"

#include "classify/rule_from_header.h"
#include "platform/ui/message_box.h"
#include "proxy/message_statistics.h"
#include "ui/main_window.h"
#include "ui/pane_focus_colours.h"
#include "ui/window_placement.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

TPropertiesForm* PropertiesForm = nullptr;
TGroupPropertiesForm* GroupPropertiesForm = nullptr;
QByteArray TPropertiesForm::PropertiesPlacement;
int TPropertiesForm::ConclusionPaneHeight = 0;
QByteArray TGroupPropertiesForm::GroupPropertiesPlacement;

namespace {

constexpr int kConclusionHeightAtFirst = 97;
constexpr int kSplitterMinSize = 100;

// The engraved marks in the bottom corners: the size grip's ridges at the
// lower right and a small cross at the lower left, each drawn in the shadow
// colour with the light colour one pixel off.
void PaintCornerMarks(QWidget* w)
{
    QPainter p(w);
    const int size = 12, margin = 3;
    const QPoint right(w->width() - margin, w->height() - margin);
    const QPoint left(margin, w->height() - margin);
    for (const auto& [colour, offset] : {std::pair{w->palette().color(QPalette::Light), 1},
                                         std::pair{w->palette().color(QPalette::Dark), 0}}) {
        p.setPen(QPen(colour, 1));
        for (int i = 3; i <= size; i += 4)
            p.drawLine(right + QPoint(offset - i, offset), right + QPoint(offset, offset - i));
        const QPoint c = left + QPoint(offset + size / 2, offset - size / 2);
        p.drawLine(c + QPoint(-4, -4), c + QPoint(4, 4));
        p.drawLine(c + QPoint(-4, 4), c + QPoint(4, -4));
    }
}

QPlainTextEdit* makePane(const char* name, QWidget* parent)
{
    auto* pane = new QPlainTextEdit(parent);
    pane->setObjectName(QString::fromLatin1(name));
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PaneFocusColours::Attach(pane);
    return pane;
}

QPushButton* makeButton(const char* name, const QString& text)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Centred on the main window, unless a placement of this run says where.
void place(QDialog* dialog, const QByteArray& placement)
{
    if (!placement.isEmpty() && ApplyWindowPlacement(placement, dialog))
        return;
    if (QWidget* owner = dialog->parentWidget())
        dialog->move(owner->geometry().center() - dialog->rect().center());
}

// A caption followed by dot leaders up to the label's right edge.
class DotLeaderLabel : public QLabel {
public:
    DotLeaderLabel(const char* name, const QString& text) : QLabel(text)
    {
        setObjectName(QString::fromLatin1(name));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics m(font());
        const int from = m.horizontalAdvance(text()) + 2;
        const int dot = m.horizontalAdvance(QLatin1Char('.'));
        const int y = (height() + m.ascent() - m.descent()) / 2;
        for (int x = from; x + dot <= width(); x += dot)
            p.drawText(x, y, QStringLiteral("."));
    }
};

} // namespace

// ---- message properties --------------------------------------------------------

TPropertiesForm::TPropertiesForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                          | Qt::WindowCloseButtonHint)
{
    PropertiesForm = this;
    setObjectName(QStringLiteral("PropertiesForm"));
    setWindowTitle(tr("Message Properties"));
    setMinimumSize(426, 280);
    resize(640, 460);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Vertical, panel);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    RichEditHeader = makePane("RichEditHeader", Splitter1);
    RichEditHeader->setMinimumHeight(kSplitterMinSize);
    RichEditConclusion = makePane("RichEditConclusion", Splitter1);
    RichEditConclusion->setMinimumHeight(40);
    Splitter1->addWidget(RichEditHeader);
    Splitter1->addWidget(RichEditConclusion);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    panelLayout->addWidget(Splitter1);
    connect(Splitter1, &QSplitter::splitterMoved, this,
            [this] { ConclusionPaneHeight = RichEditConclusion->height(); });

    ButtonAddRule = makeButton("ButtonAddRule", tr("Add rule..."));
    ButtonClose = makeButton("ButtonClose", tr("Close"));
    ButtonClose->setDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonAddRule, &QPushButton::clicked, this, [this] { ButtonAddRuleClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonAddRule);
    buttons->addWidget(ButtonClose);
    buttons->addSpacing(12);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    // Ctrl+F searches the focused pane, or the header pane.
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(find, &QShortcut::activated, this, [this] {
        QWidget* focused = focusWidget();
        QPlainTextEdit* pane = focused == RichEditConclusion ? RichEditConclusion : RichEditHeader;
        pane->setFocus();
        if (OnFind)
            OnFind(pane);
    });
    place(this, PropertiesPlacement);
}

TPropertiesForm::~TPropertiesForm()
{
    if (PropertiesForm == this)
        PropertiesForm = nullptr;
}

bool TPropertiesForm::LoadHeader(const QByteArray& path, QString* error)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Shown as the characters it holds, never as markup.
    RichEditHeader->setPlainText(QString::fromLocal8Bit(file.readAll()));
    return true;
}

void TPropertiesForm::AddTraceLine(const QByteArray& line)
{
    RichEditConclusion->appendPlainText(QString::fromLocal8Bit(line));
}

void TPropertiesForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Once laid out, the conclusion pane takes the height the user last gave it.
    QTimer::singleShot(0, this, [this] {
        const int wanted = ConclusionPaneHeight != 0 ? ConclusionPaneHeight : kConclusionHeightAtFirst;
        const QList<int> sizes = Splitter1->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        Splitter1->setSizes({std::max(kSplitterMinSize, total - wanted), wanted});
    });
}

void TPropertiesForm::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    PaintCornerMarks(this);
}

void TPropertiesForm::done(int result)
{
    PropertiesPlacement = WindowPlacementToString(this);
    if (OnClose)
        OnClose();
    QDialog::done(result);
}

void TPropertiesForm::ButtonAddRuleClick()
{
    const QString title = TPOP3ServerFilterForm::ApplicationTitle();
    const QTextCursor cursor = RichEditHeader->textCursor();
    const QString selection = cursor.selectedText();
    if (selection.isEmpty()) {
        ShowMessageBox(this, QStringLiteral("Please select a string to add as new rule argument."), title, MB_OK);
        return;
    }
    const int line = RichEditHeader->document()->findBlock(cursor.selectionStart()).blockNumber();
    const std::optional<QString> field = FieldAboveLine(RichEditHeader->toPlainText().split(QLatin1Char('\n')), line);
    if (!field) {
        ShowMessageBox(this,
                       QStringLiteral("Fieldname can not be found in precedence of the text fragment you selected."),
                       title, MB_OK);
        return;
    }
    const QString value = RuleValueOfSelection(selection);
    if (ShowMessageBox(this,
                       QStringLiteral("Do you want to add the following spam rule:\n'") + *field
                           + QStringLiteral("' contains '") + value + QStringLiteral("' ?"),
                       title, MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    if (OnAddRule)
        OnAddRule(*field, value);
}

// ---- statistics ----------------------------------------------------------------

TGroupPropertiesForm::TGroupPropertiesForm(const QString& caption, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    GroupPropertiesForm = this;
    setObjectName(QStringLiteral("GroupPropertiesForm"));
    setWindowTitle(caption);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    // Wide enough for a count, or for a share with all its digits.
    auto edit = [](const char* name, const char* widest) {
        auto* e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        e->setEnabled(false);
        // Shown for reading, not for editing: the normal text colour.
        QPalette colours = e->palette();
        colours.setColor(QPalette::Disabled, QPalette::Text, colours.color(QPalette::Active, QPalette::Text));
        e->setPalette(colours);
        QStyleOptionFrame frame;
        frame.initFrom(e);
        frame.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, e);
        const QSize text(e->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) + 8, 1);
        e->setFixedWidth(e->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, e).width());
        return e;
    };
    struct Row {
        const char* labelName;
        const char* caption;
        QLineEdit** count;
        const char* countName;
        QLineEdit** share;
        const char* shareName;
    };
    const Row rows[] = {
        {"Label1", "Total message count:", &EditCount, "EditCount", nullptr, nullptr},
        {"Label2", "Validated messages (with user confirmation):", &EditValidated, "EditValidated", nullptr, nullptr},
        {"Label3", "Spam count:", &EditSpamCount, "EditSpamCount", &EditSpam, "EditSpam"},
        {"Label4", "Mail count:", &EditMailCount, "EditMailCount", &EditMail, "EditMail"},
        {"Label5", "Erroneous classification of mail as spam:", &EditWrongSpamCount, "EditWrongSpamCount",
         &EditWrongSpam, "EditWrongSpam"},
        {"Label6", "Erroneous classification of spam as mail:", &EditWrongMailCount, "EditWrongMailCount",
         &EditWrongMail, "EditWrongMail"},
    };
    int r = 0;
    for (const Row& row : rows) {
        grid->addWidget(new DotLeaderLabel(row.labelName, QString::fromLatin1(row.caption)), r, 0);
        *row.count = edit(row.countName, "0000000");
        grid->addWidget(*row.count, r, 1);
        if (row.share) {
            auto* percent = new QLabel(QStringLiteral("%:"));
            percent->setObjectName(QString::fromLatin1(row.shareName) + QStringLiteral("Label"));
            grid->addWidget(percent, r, 2);
            *row.share = edit(row.shareName, "100.00");
            grid->addWidget(*row.share, r, 3);
        }
        ++r;
    }
    grid->setColumnStretch(0, 1);
    ButtonClose = makeButton("ButtonClose", tr("Close"));
    ButtonClose->setDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonClose);
    buttons->addSpacing(12);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // A fixed border: the size the contents need, never below the least size.
    const QSize need = sizeHint().expandedTo(QSize(426, 300));
    setFixedSize(need);
    place(this, GroupPropertiesPlacement);
}

TGroupPropertiesForm::~TGroupPropertiesForm()
{
    if (GroupPropertiesForm == this)
        GroupPropertiesForm = nullptr;
}

void TGroupPropertiesForm::Fill(const MessageStatistics& s)
{
    const auto number = [](int n) { return QString::number(n); };
    EditCount->setText(number(s.total));
    EditValidated->setText(number(s.validated));
    EditSpamCount->setText(number(s.spam));
    EditMailCount->setText(number(s.mail));
    EditWrongSpamCount->setText(number(s.wrongSpam));
    EditWrongMailCount->setText(number(s.wrongMail));
    EditSpam->setText(QString::fromLatin1(ShareText(s.spam, s.total)));
    EditMail->setText(QString::fromLatin1(ShareText(s.mail, s.total)));
    EditWrongSpam->setText(QString::fromLatin1(ErrorShareText(s.wrongSpam, s.validated)));
    EditWrongMail->setText(QString::fromLatin1(ErrorShareText(s.wrongMail, s.validated)));
}

void TGroupPropertiesForm::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    PaintCornerMarks(this);
}

void TGroupPropertiesForm::done(int result)
{
    GroupPropertiesPlacement = WindowPlacementToString(this);
    QDialog::done(result);
}
