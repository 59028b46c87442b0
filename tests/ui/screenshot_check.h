#pragma once
// Screenshots of windows on a real X server, and the check that goes with
// each: no shown text cut off, no two controls on top of each other.
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// Texts that do not fit and controls that overlap, one line each.
inline QStringList LayoutFaults(QWidget* root)
{
    QStringList faults;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                       : w->objectName();
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                                : label->sizeHint().width() <= label->width();
            if (!fits)
                faults << name + ": text cut off";
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()
            && button->sizeHint().width() > button->width())
            faults << name + ": text cut off";
    }
    // Siblings laid out side by side must not cover one another.
    QList<QWidget*> parents = root->findChildren<QWidget*>();
    parents << root;
    for (QWidget* parent : parents) {
        QList<QWidget*> kids;
        for (QObject* o : parent->children())
            if (auto* k = qobject_cast<QWidget*>(o); k && k->isVisible() && !k->isWindow()
                && !k->objectName().startsWith(QLatin1String("qt_")))
                kids << k;
        for (int i = 0; i < kids.size(); ++i)
            for (int j = i + 1; j < kids.size(); ++j)
                if (kids[i]->geometry().intersects(kids[j]->geometry()))
                    faults << kids[i]->objectName() + " overlaps " + kids[j]->objectName();
    }
    return faults;
}

inline void Shoot(QWidget* widget, const QString& folder, const QString& name)
{
    QWidget* window = widget->window();
    ASSERT_TRUE(WaitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000));
    WaitUntil([] { return false; }, 300);  // let the first paint land
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    const QPixmap shot = window->screen()->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(folder + "/" + name + ".png")) << name.toStdString();
    const QStringList faults = LayoutFaults(widget);
    EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n" << faults.join('\n').toStdString();
}


// Opens a modal dialog with a command and photographs it, then closes it.
inline void ShootDialog(QAction* command, const QString& folder, const QString& name)
{
    bool shown = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        shown = true;
        Shoot(dialog, folder, name);
        static_cast<QDialog*>(dialog)->reject();
    });
    timer.start(0);
    command->trigger();
    EXPECT_TRUE(shown) << name.toStdString();
}

// The application of a screenshot test's child run: on the X server, or
// skipped when the test was not started as the child.
#define TARNOCK_SCREENSHOT_CHILD(childVariable, parentTest)                                                 \
    do {                                                                                                     \
        if (qEnvironmentVariableIsEmpty(childVariable))                                                      \
            GTEST_SKIP() << "started by " parentTest;                                                        \
        static int argc = 1;                                                                                 \
        static char name[] = "screenshots";                                                                  \
        static char* argv[] = {name, nullptr};                                                               \
        if (!QApplication::instance())                                                                       \
            new QApplication(argc, argv);                                                                    \
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");                                                   \
    } while (false)

// Runs one test of this program again on an X server of its own (Xvfb),
// with childVariable set so that the test knows it is the child, and
// expects it to pass. The server is stopped afterwards.
inline void RunTestUnderXvfb(const char* test, const char* childVariable)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb (package xvfb) is needed";
    QProcess server;
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted(5000));
    QByteArray display;
    const bool ready = WaitUntil([&] { return (display += server.readAllStandardOutput()).contains('\n'); }, 10000);
    if (ready) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert(QString::fromLatin1(childVariable), "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QLatin1String(test), "--gtest_also_run_disabled_tests"});
        EXPECT_TRUE(child.waitForFinished(90000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    }
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(ready) << "Xvfb gave no display";
}
