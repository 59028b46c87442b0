#pragma once
// Ports on 127.0.0.1 for servers a test starts by number (the program's
// own, dovecot) and for connects that must be refused. A port probed free
// and closed again can be taken by a parallel test before the server binds
// it; these come from below the range the system hands out by itself, and
// each is held, by a lock every test program honours, until the test
// program that reserved it ends.
#include <QtGlobal>

// A port nothing listens on now and no other test will take; 0 when none
// could be had.
quint16 ReservedPort();
