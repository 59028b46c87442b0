// Every input kept from fuzzing the rules-file reader and the matcher (the
// seeds and each input that once broke something) runs again through the
// same targets under the ordinary compiler.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

const std::string kInputs = TARNOCK_SOURCE_DIR "/tests/classify/fuzz/corpus";

void RulesFileHolds(const std::uint8_t* data, std::size_t size)
{
    EXPECT_EQ(FuzzRulesFile(data, size), std::string());
}

void MatcherHolds(const std::uint8_t* data, std::size_t size)
{
    EXPECT_EQ(FuzzMatcher(data, size), std::string());
}

TEST(ClassifyFuzzReplay, RulesFileReader) { ReplayKeptFuzzInputs(kInputs, "rules_file", RulesFileHolds); }

TEST(ClassifyFuzzReplay, Matcher) { ReplayKeptFuzzInputs(kInputs, "matcher", MatcherHolds); }

} // namespace
