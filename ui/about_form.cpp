/*
 * Builds two frameless Help dialogs, the About box over a hand-painted picture and the
 * Acknowledgements box of library credits, and keeps a global pointer to the live instance of
 * each. Each constructor stores itself in its global. Each destructor clears that global only
 * while it still points to the instance being destroyed, so destroying an older box leaves a newer
 * one's pointer intact. Both boxes close with the Rejected result, either from their button or
 * from a mouse release caught by an event filter on their own widgets.
 */
#include "ui/about_form.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TAboutForm* AboutForm = nullptr;
TAcknowledgementsForm* AcknowledgementsForm = nullptr;

QString BuildStamp()
{
    // __DATE__ and __TIME__ are fixed when this file is compiled, so the stamp changes only when
    // this translation unit is rebuilt.
    return QStringLiteral(__DATE__ " " __TIME__);
}

namespace {

// The About picture: a letter passing a sieve, drawn rather than shipped.
class AboutPicture : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Draws in fixed pixel coordinates meant for the 450 by 300 size the form gives this widget;
    // only the sky gradient follows the real height.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, height());
        sky.setColorAt(0, QColor(38, 70, 120));
        sky.setColorAt(1, QColor(120, 160, 210));
        p.fillRect(rect(), sky);
        // The sieve.
        p.setPen(QPen(QColor(230, 235, 245), 3));
        const QRectF sieve(60, 170, 150, 40);
        // Angles are in sixteenths of a degree: starting at 180 degrees (the left end) and
        // sweeping 180 counterclockwise traces the lower half of the ellipse, a bowl with its rim
        // at y 190 and its bottom at y 210.
        p.drawArc(sieve, 180 * 16, 180 * 16);
        // Nine strokes, at x 75, 90 and so on up to 195, hang from the rim down to y 205.
        for (int x = 75; x < 200; x += 15)
            p.drawLine(QPointF(x, 190), QPointF(x, 205));
        // The letter above it.
        const QRectF letter(90, 70, 90, 60);
        p.setBrush(QColor(250, 250, 240));
        p.setPen(QPen(QColor(90, 90, 90), 2));
        p.drawRect(letter);
        QPainterPath flap;
        flap.moveTo(letter.topLeft());
        // The flap's point is at x 135, the letter's middle, 32 pixels below its top edge.
        flap.lineTo(letter.center().x(), letter.top() + 32);
        flap.lineTo(letter.topRight());
        p.drawPath(flap);
        // Drops of spam falling through.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 90, 80));
        // Five drops of radius 5 at x 85, 110, 135, 160 and 185; every second one sits 18 pixels
        // lower (y 248 against 230), below the bowl.
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(85 + i * 25, 230 + (i % 2) * 18), 5, 5);
    }
};

QLabel* namedLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    AboutForm = this;
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(tr("About"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    outer->addWidget(panel);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(2, 2, 2, 2);
    Image1 = new AboutPicture(panel);
    Image1->setObjectName(QStringLiteral("Image1"));
    // Not scaled with the desktop's font size: the picture keeps its size.
    Image1->setFixedSize(450, 300);
    // The form watches the picture so that a mouse release on it closes the box.
    Image1->installEventFilter(this);
    panelLayout->addWidget(Image1);

    // The title, button and build stamp are children of the picture and are laid out on top of it.
    Label2 = namedLabel("Label2", QStringLiteral("Tarnock v.2.3"), Image1);
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(26);
    title.setBold(true);
    Label2->setFont(title);
    Label2->setStyleSheet(QStringLiteral("color: white;"));
    LabelBuild = namedLabel("LabelBuild", BuildStamp(), Image1);
    LabelBuild->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelBuild->setStyleSheet(QStringLiteral("color: white;"));
    ButtonOk = new QPushButton(tr("Ok"), Image1);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    // Enter and Escape both close the box, with the result Cancel.
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::reject);

    // Title at the top right, then a stretch, then the button at the bottom right and the
    // right-aligned stamp below it, all 16 pixels inside the picture's edges.
    auto* onPicture = new QVBoxLayout(Image1);
    onPicture->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(Label2);
    onPicture->addLayout(top);
    onPicture->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ButtonOk);
    onPicture->addLayout(bottom);
    onPicture->addWidget(LabelBuild);
    // Taken once the layouts are filled: the fixed picture plus the panel's 2-pixel margins and
    // frame, so the box cannot be resized.
    setFixedSize(sizeHint());

    // Centred on the screen.
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TAboutForm::~TAboutForm()
{
    if (AboutForm == this)
        AboutForm = nullptr;
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only releases on the picture itself count, and the event is still passed on rather than
    // swallowed.
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease)
        reject();
    return QDialog::eventFilter(watched, event);
}

TAcknowledgementsForm::TAcknowledgementsForm(bool textLibraryBound, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    AcknowledgementsForm = this;
    setObjectName(QStringLiteral("AcknowledgementsForm"));
    setWindowTitle(tr("Acknowledgements"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    Panel = panel;
    panel->setObjectName(QStringLiteral("Panel"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->installEventFilter(this);
    outer->addWidget(panel);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(18, 14, 18, 14);

    LabelTitle = namedLabel("LabelTitle", tr("Acknowledgements"), panel);
    QFont title(QStringLiteral("Tahoma"));
    title.setPixelSize(19);
    LabelTitle->setFont(title);
    LabelTitle->setEnabled(false);  // greyed
    auto* rule = new QFrame(panel);
    rule->setObjectName(QStringLiteral("Bevel1"));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    // qVersion() reports the Qt library loaded at run time, so both credits name the version
    // actually in use.
    const QString qt = QString::fromLatin1(qVersion());
    LabelICS = namedLabel("LabelICS",
                          tr("The network layer (the sockets, the POP3 client and server and the workgroup HTTP "
                             "server) is built on the Qt Network module of the Qt toolkit %1 by The Qt Company, "
                             "used under the GNU LGPL version 3.")
                              .arg(qt),
                          panel);
    LabelVT = namedLabel("LabelVT",
                         tr("The windows and the message, cache and rules trees are built on the Qt Widgets and "
                            "Qt GUI modules of the Qt toolkit %1 by The Qt Company, used under the GNU LGPL "
                            "version 3.")
                             .arg(qt),
                         panel);
    LabelVexlan = namedLabel("LabelVexlan",
                             tr("Charsets, encoded header words, base64 and quoted-printable are decoded by "
                                "vexlan2, the text library of the Tarnock project."),
                             panel);
    for (QLabel* credit : {LabelICS, LabelVT, LabelVexlan}) {
        credit->setWordWrap(true);
        // Clicks on a credit close the box as the panel does.
        credit->installEventFilter(this);
    }
    // A hidden credit takes no room in the layout, so the height fixed below fits only the credits
    // shown.
    LabelVexlan->setVisible(textLibraryBound);
    ButtonClose = new QPushButton(tr("Close"), panel);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonClose->setDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);

    v->addWidget(LabelTitle);
    v->addWidget(rule);
    v->addWidget(LabelICS);
    v->addWidget(LabelVT);
    v->addWidget(LabelVexlan);
    v->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonClose);
    v->addLayout(buttons);
    setFixedWidth(420);
    // With word-wrapped labels the layout reports a height for the given width of 420, so the box
    // is exactly tall enough for the wrapped text; when it reports none (-1), the size hint's
    // height is used.
    setFixedHeight(heightForWidth(420) > 0 ? heightForWidth(420) : sizeHint().height());

    if (parent)
        move(parent->geometry().center() - rect().center());
}

TAcknowledgementsForm::~TAcknowledgementsForm()
{
    if (AcknowledgementsForm == this)
        AcknowledgementsForm = nullptr;
}

bool TAcknowledgementsForm::eventFilter(QObject* watched, QEvent* event)
{
    // A release on any watched widget other than the Close button rejects the box; the event is
    // not consumed.
    if (event->type() == QEvent::MouseButtonRelease && watched != ButtonClose)
        reject();
    return QDialog::eventFilter(watched, event);
}
