#include "proxy/program_globals.h"

float Threshold;
float MixWeight;
bool MixBinaryAndFuzzy;
bool InteractiveMode;
bool PluginAfterCalls;
bool OptimizeCacheBySpeed;
bool DomainOnly;
bool DeepDecode;
bool SafeMode;
std::int32_t RetentionPeriod;
std::int32_t RetentionPeriodCache;
std::int32_t PollPeriodSeconds;
std::int32_t TopMessageLinesView;
std::int32_t TopBodyLinesProcess;
std::int32_t SafeInboundOutbound;
std::int32_t ActiveColor;
bool AutoReports;
std::int32_t AutoReportPeriod;
bool HttpServerEnabled;
std::int32_t HttpServerPort;
bool Http10Compatibility;
bool GenerateReportsForLocalAccounts;
std::int32_t DefIPIndex;
char AccountDelimiter;
QByteArray CustomRules;
bool ConfirmationPoll;
bool ImmediatePoll;
bool PurgeRun;
bool PollPassEnded;
std::int32_t NewMessageCount;
std::int32_t UnconfirmedCount;
std::int32_t JustDownloadedCount;
std::int32_t DownloadedEarlierCount;
bool RemoteOpBusy;
bool AdHocRemoveFromCache;
bool AdHocPreview;
bool TraceToProperties;
bool SearchActive;
bool RaisedFromTray;
std::uint8_t SavedWindowState;
bool OtherInstanceRunning;

namespace {
struct InitGlobals {
    InitGlobals() { ResetProgramGlobals(); }
} g_init;
} // namespace

void ResetProgramGlobals()
{
    Threshold = 0.5f;
    MixWeight = 0.75f;
    MixBinaryAndFuzzy = true;
    InteractiveMode = false;
    PluginAfterCalls = true;
    OptimizeCacheBySpeed = false;
    DomainOnly = false;
    DeepDecode = false;
    SafeMode = false;
    RetentionPeriod = 1;
    RetentionPeriodCache = 2;
    PollPeriodSeconds = 60;
    TopMessageLinesView = 21;
    TopBodyLinesProcess = 0;
    SafeInboundOutbound = 0;
    ActiveColor = -1;
    AutoReports = false;
    AutoReportPeriod = 0;
    HttpServerEnabled = false;
    HttpServerPort = 80;
    Http10Compatibility = false;
    GenerateReportsForLocalAccounts = true;
    DefIPIndex = 0;
    AccountDelimiter = '#';
    CustomRules.clear();
    ConfirmationPoll = ImmediatePoll = PurgeRun = PollPassEnded = false;
    NewMessageCount = UnconfirmedCount = JustDownloadedCount = DownloadedEarlierCount = 0;
    RemoteOpBusy = AdHocRemoveFromCache = AdHocPreview = TraceToProperties = false;
    SearchActive = RaisedFromTray = false;
    SavedWindowState = 0;
    // Set once at start by the single-instance check; not a setting.
}
