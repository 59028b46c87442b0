#pragma once
// How a message row looks against the spam threshold: its spam value, the
// three background bands and the disagreement mark of the "Spam,%" column.
// Shared by the message list, the cache view and the report page.
#include "proxy/vt_message_data.h"

#include <cstdint>

// The value a row is judged by: the user's decision (0 or 1) once given,
// else the classification's likelihood (0..1).
float SpamValue(const VTMessageData& row);

enum class RowBand { Mail, Doubtful, Spam };

// Spam above T + 0.4·(1 − T), mail below T − 0.4·T, doubtful between. The
// comparisons are strict, so a value on an edge is doubtful.
RowBand SpamBand(float value, float threshold);

struct RowRgb {
    std::uint8_t red, green, blue;
    friend bool operator==(const RowRgb&, const RowRgb&) = default;
};

// Backgrounds: light red, light yellow, light green; account and server
// rows light blue, user folders of the cache view grey.
constexpr RowRgb kSpamRowRgb{255, 224, 224};
constexpr RowRgb kDoubtfulRowRgb{255, 255, 224};
constexpr RowRgb kMailRowRgb{224, 255, 224};
constexpr RowRgb kAccountRowRgb{192, 192, 255};
constexpr RowRgb kUserFolderRowRgb{160, 160, 160};

RowRgb BandRgb(RowBand band);
// The background of a message row.
RowRgb MessageRowRgb(const VTMessageData& row, float threshold);

// The automatic estimate and the user's decision disagree: likelihood above
// T and confirmed as mail, or below T and confirmed as spam. Equality never
// counts and a row without a decision never disagrees.
bool DecisionDisagrees(const VTMessageData& row, float threshold);
