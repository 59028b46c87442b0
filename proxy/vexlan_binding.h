#pragma once
// The text library vexlan2, bound at start from its file beside the program:
// the seven exports the program decodes with, and GetMaxBufLength to size
// conversion buffers, all or none. Unbound, every decoding routine leaves
// texts as received.
#include "textlib/vexlan2.h"

#include <QString>

// The library's handle; null when it is not loaded or not bound.
extern void* VexlanModule;

extern decltype(&RFC2047ToWideBuf) pfnRFC2047ToWideBuf;
extern decltype(&GetCharsetByNameBuf) pfnGetCharsetByNameBuf;
extern decltype(&ConvertBufs) pfnConvertBufs;
extern decltype(&WindowsCodePageToCharset) pfnWindowsCodePageToCharset;
extern decltype(&DetermineCharset) pfnDetermineCharset;
extern decltype(&DecodeQuotedPrintableBuf) pfnDecodeQuotedPrintableBuf;
extern decltype(&DecodeBase64Buf) pfnDecodeBase64Buf;
extern decltype(&GetMaxBufLength) pfnGetMaxBufLength;

// "libvexlan2.so" in the program's folder.
QString VexlanLibraryPath();

// Loads the library from an absolute path and binds the exports; when the
// path is not absolute, the file cannot be loaded or an export is missing,
// nothing stays loaded or bound and the result is false. A bound library is
// unbound first.
bool BindVexlanLibrary(const QString& path = VexlanLibraryPath());

// Frees the library; every pointer becomes null.
void UnbindVexlanLibrary();

// Which library is bound: its path and its file as it was when it was
// loaded (device, inode, size, modification time); empty when none is.
// What a verdict kept across starts depends on.
QByteArray VexlanLibraryIdentity();
