#pragma once
// The customisation of one plug-in rule through the plug-in's own setup
// interface, for the rules editor: the plug-in gets the rule's current
// parameters and answers new ones, which the rule then keeps as one line of
// at most 127 bytes without commas.
#include <QByteArray>

enum class PluginRuleSetupResult {
    Customized,       // *newValue holds the rule's new Value
    NoSuchPlugin,     // no loaded plug-in has the rule's name
    NoSetup,          // the plug-in has no setup interface
    NotImplemented,   // it cannot customise single rules (it may have general settings)
    Failed,           // any other failure
};

// Asks the plug-in named in the rule's value (name, or name "|" parameters)
// to customise the rule.
PluginRuleSetupResult CustomizePluginRuleValue(const QByteArray& value, QByteArray* newValue);

// Opens the general settings dialog of the plug-in named in the value;
// false when there is no such plug-in or the dialog failed.
bool OpenPluginRuleSettings(const QByteArray& value);
