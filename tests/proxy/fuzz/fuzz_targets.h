#pragma once
// What the fuzzers feed the local POP3 server, the POP3 client and the
// header intake, and what must hold for any input besides the absence of a
// crash. Each input's first line holds the run's settings (fuzz_input.h);
// each target returns what went wrong, or an empty text. Shared by the
// libFuzzer entry points and the replay test of the kept inputs.
#include <cstddef>
#include <cstdint>
#include <string>

// A mail client's bytes to the local server over a fake transport, in the
// pieces the input chooses, served from a cache folder of the test mails by
// handlers that do what the main window's do. Every reply is one status
// line "+OK" or "-ERR" of bounded length; a multi-line reply answers only
// LIST, UIDL, TOP or RETR, is dot-stuffed and ends with ".", and its data is
// the mailbox's (a RETR the whole message, a TOP lines of one, and a TOP
// counts as delivering the message exactly when it holds all of them). No
// reply is written while more than the output bound waits unsent. Settings:
// "/n" pieces of n bytes; "xn" the stream repeated n times (up to a little
// past the bound on commands waiting); "p" the password is granted at once,
// else the remote check answers later; "K" the mailbox is busy; "W" the
// weak maildrop lock; "Bn" the network takes the replies after every n-th
// piece only.
std::string FuzzPop3Server(const std::uint8_t* data, std::size_t size);

// A remote server's bytes to the POP3 client over a fake transport, while
// the client runs the requests the settings name (pop3_client_target.cpp
// lists them). The client reads exactly the lines the bytes hold; every
// request ends once; a multi-line reply gives as data just its lines between
// the status line and ".", dot-stuffing undone, within the reply bounds, and
// nothing else is ever taken as data; a captured header field keeps its
// bound; a QUIT sent counts as answered +OK (the session's deletions hold)
// exactly when the line read after it is a +OK. Where a TOP may have gone
// ahead of its turn, its reply's data come later than its lines were read,
// so only the lines read, the ends and the bounds are checked.
std::string FuzzPop3Client(const std::uint8_t* data, std::size_t size);

// A TOP reply's lines (the stream) as a poll takes them in: stored in a
// header file (capped, foreign own lines and pseudo-fields renamed),
// decoded into the header list with the text library, completed with the
// own lines and classified by the starter rules with the shipped plug-ins.
// The file read back (whole, as a pass reads it; line by line from the
// file, as the header check does, gives the same lines) yields the same
// verdict and the same rule trace, its stored decision is the one written,
// the header check before a DELE finds the same header in it (also with a
// line a mailbox adds) and tells another from it, and the list and the file
// stay within their bounds. Settings: "d" deep decoding; "c" a Cyrillic
// system code page; "xn" the stream repeated n times (up to the stored
// header's cap and past it).
std::string FuzzHeaderIntake(const std::uint8_t* data, std::size_t size);
