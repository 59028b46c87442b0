#pragma once
// Where a window reopens: its normal rectangle, its state and the state to
// return to from the notification area, as one text
// "left,top,height,width,state,saved" (height before width). States: 0
// normal, 1 minimised, 2 maximised. A placement is always put where a
// screen of this session shows it.
#include <QByteArray>
#include <QRect>
#include <QString>

#include <optional>

class IniFile;
class QWidget;

struct WindowPlacement {
    int left = 0;
    int top = 0;
    int height = 0;
    int width = 0;
    int state = 0;
    int saved = 0;
};

// Six integers in the placement form with a size of at least 1 × 1, sizes
// and coordinates no larger than a widget's largest size, and known states;
// nullopt otherwise.
std::optional<WindowPlacement> ParseWindowPlacement(const QByteArray& text);

// The window's state number: 1 minimised (or gone to the notification
// area), 2 maximised, else 0.
int WindowStateNumber(const QWidget* form);
QByteArray WindowPlacementToString(const QWidget* form);
// Applies a placement text; false (the form unchanged) when it is not one.
bool ApplyWindowPlacement(const QByteArray& text, QWidget* form);
// The rectangle where it is when a screen shows enough of it, otherwise
// centred on the primary screen; never bigger than the screen showing it.
QRect PlaceOnScreens(const QRect& rect);

// From the settings file: false (the form centred on the screen) when the
// key is missing, empty or no placement.
bool LoadWindowPlacement(QWidget* form, const QString& iniFileName, const QByteArray& section, const QByteArray& key);
void SaveWindowPlacement(const QWidget* form, const QString& iniFileName, const QByteArray& section,
                         const QByteArray& key);
// The same into a settings file that is being written.
void SaveWindowPlacement(const QWidget* form, IniFile& ini, const QByteArray& section, const QByteArray& key);
