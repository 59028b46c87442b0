#pragma once
// The statistics dialog's counts: messages by verdict, and how often the
// automatic verdict disagreed with the user's confirmation.
#include <QByteArray>

struct MessageStatistics {
    int total = 0;
    int validated = 0;  // confirmed by the user
    int spam = 0;
    int mail = 0;
    int wrongSpam = 0;  // confirmed mail judged spam
    int wrongMail = 0;  // confirmed spam judged mail
};

// Counts one message row: without a user decision (-1) the likelihood
// against the threshold decides; with one, the user's decision does.
void CountMessage(MessageStatistics& s, float likelihood, int userDecision, float threshold);

// part·100/whole with two decimals ("33.33", "50.00"); empty when whole
// is 0.
QByteArray ShareText(int part, int whole);
// The same for an error share of the validated messages; "n/a" when none is.
QByteArray ErrorShareText(int part, int validated);
