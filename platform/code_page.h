#pragma once
// The system's ANSI code page: the locale's charset as a Windows code page
// number (UTF-8 is 65001), and UTF-16 text written in it.
#include <QByteArray>

// 65001 for UTF-8; "CP1251", "WINDOWS-1251" and the like their number;
// ISO-8859-n, KOI8-R and KOI8-U theirs; 1252 for anything else, also the C
// locale's ASCII.
int GetACP();
// Tests pretend another code page; 0 gives back the locale's.
void SetSystemCodePageForTest(int codePage);

// UTF-16 units in the system code page; a character it lacks becomes "?".
QByteArray WideToSystemCodePage(const char16_t* units, qsizetype count);
