#pragma once
// Settings and run-time state that several parts of the program read: plain
// globals, set from the settings file at start and by the dialogs.
#include <QByteArray>
#include <cstdint>

extern float Threshold;
extern float MixWeight;
extern bool MixBinaryAndFuzzy;
extern bool InteractiveMode;
extern bool PluginAfterCalls;
extern bool OptimizeCacheBySpeed;
extern bool DomainOnly;
extern bool DeepDecode;
extern bool SafeMode;
extern std::int32_t RetentionPeriod;
extern std::int32_t RetentionPeriodCache;
extern std::int32_t PollPeriodSeconds;
extern std::int32_t TopMessageLinesView;
extern std::int32_t TopBodyLinesProcess;
extern std::int32_t SafeInboundOutbound;
extern std::int32_t ActiveColor;
extern bool AutoReports;
extern std::int32_t AutoReportPeriod;
extern bool HttpServerEnabled;
extern std::int32_t HttpServerPort;
extern bool Http10Compatibility;
extern bool GenerateReportsForLocalAccounts;
extern std::int32_t DefIPIndex;
extern char AccountDelimiter;
extern QByteArray CustomRules;
extern bool ConfirmationPoll;
extern bool ImmediatePoll;
extern bool PurgeRun;
extern bool PollPassEnded;
extern std::int32_t NewMessageCount;
extern std::int32_t UnconfirmedCount;
extern std::int32_t JustDownloadedCount;
extern std::int32_t DownloadedEarlierCount;
extern bool RemoteOpBusy;
extern bool AdHocRemoveFromCache;
extern bool AdHocPreview;
extern bool TraceToProperties;
extern bool SearchActive;
extern bool RaisedFromTray;
// The window state to return to from the notification area (0 normal,
// 2 maximised); also the last number of a window placement.
extern std::uint8_t SavedWindowState;
extern bool OtherInstanceRunning;

// Puts every global back to its value before the settings are read (tests
// build several main windows in one process).
void ResetProgramGlobals();
