#pragma once
// What the extensions list shows of a loaded plug-in, and opening its own
// settings dialog.
#include "classify/plugin_loader.h"

#include <QByteArray>

// "%d.%d": the contract revision (low word), then the high word; version
// 0x00010000 shows "0.1".
QByteArray PluginVersionText(const PluginInfo& info);
// The library's file name without folder, lower-cased.
QByteArray PluginFileNameText(const PluginInfo& info);
// "-" for revision 0 (capabilities never asked); otherwise "all", "yes"
// (global settings only), "rule" (rule settings only) or "no".
QByteArray PluginSetupText(const PluginInfo& info);

// Asks the plug-in for IFilterPluginSetup and opens its settings dialog; the
// setup interface is released afterwards. A failure of either step (or an
// exception out of the plug-in) is returned as a failing result.
HRESULT OpenPluginSettings(const PluginInfo& info);
