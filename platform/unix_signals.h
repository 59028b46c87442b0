#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so a
// request to end closes the program the way its exit command does.
#include <functional>

void InstallCloseRequestHandler(std::function<void()> onCloseRequest);
