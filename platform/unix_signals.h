#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so a
// request to end closes the program the way its exit command does.
#include <functional>

// Installs the call (an application object must exist). An empty function
// ends it: the three signals get back what they had before, and the
// notifier and its pipe are freed, so a later install starts afresh.
void InstallCloseRequestHandler(std::function<void()> onCloseRequest);
