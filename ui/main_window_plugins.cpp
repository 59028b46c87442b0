// Plug-ins: the host objects' view of the main window, the lines of the
// plug-in loader, and the extensions command.
#include "ui/main_window.h"

#include "classify/host_objects.h"
#include "classify/plugin_loader.h"
#include "proxy/pop3_server.h"
#include "ui/extensions_form.h"

#include <QAction>

void TPOP3ServerFilterForm::SetupPluginHost()
{
    FHostWindowState = std::make_unique<HostWindowState>();
    FHostWindowState->IsPop3ServerActive = [this] { return Pop3Server1 && Pop3Server1->Active(); };
    FHostWindowState->IsNetworkBusy = [this] { return FNetworkBusy; };
    FHostWindowState->HeaderList = &FHeaderList;
    FHostWindowState->ClientEMailAddress = &FClientEMailAddress;
    SetHostWindowState(FHostWindowState.get());

    // The loader ran before any window existed; what it refused goes to the log now.
    for (const QByteArray& line : TakePluginLoadMessages())
        WriteLog(DateTimeText() + ": " + line, LogServer, 0);

    connect(cmShowPlugins, &QAction::triggered, this, [this] { cmShowPluginsClick(); });
}

void TPOP3ServerFilterForm::cmShowPluginsClick()
{
    TExtensionsForm form(this);
    form.FillPluginListView();
    form.exec();
}
