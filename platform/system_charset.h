#pragma once
// The system's ANSI code page as a charset name, in the form mail headers
// and HTTP answers use ("utf-8", "windows-1252", "us-ascii").
#include <QByteArray>

QByteArray SystemCharsetName();
