#pragma once
// The search of "Find in cache": does one cached message or header file
// hold a text? A pattern "[Field:value]" looks for the value in the lines of
// one header field; any other pattern is looked for anywhere in the file.
// Files are only read.
#include <QByteArray>

// The two forms of a pattern.
struct CacheSearchPattern {
    bool fieldForm = false;
    QByteArray field;  // field form: the field name (at most 79 bytes)
    QByteArray text;   // the value of the field form, or the whole pattern
};
CacheSearchPattern ParseCacheSearchPattern(const QByteArray& pattern);

// Field form: read by whole lines; a line that begins with neither a blank
// nor a tab starts a field (its text before the first ':', empty without
// one), a line that does continues it. A hit is a line of the field (name
// compared ignoring case) whose whole text holds the value, case
// respected. The first empty line is passed over; the second ends the
// search. Plain form: a hit when the file holds the text, case respected.
// An empty text or value, or a file that cannot be opened, is no hit.
bool SearchMessageFile(const QByteArray& path, const CacheSearchPattern& pattern);
