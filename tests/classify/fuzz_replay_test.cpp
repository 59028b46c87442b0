// Every input kept from fuzzing the rules-file reader and the matcher (the
// seeds and each input that once broke something) runs again through the
// same targets under the ordinary compiler.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

const std::string kInputs = TARNOCK_SOURCE_DIR "/tests/classify/fuzz/corpus";

TEST(ClassifyFuzzReplay, RulesFileReader) { ReplayKeptFuzzInputs(kInputs, "rules_file", FuzzRulesFile); }

TEST(ClassifyFuzzReplay, Matcher) { ReplayKeptFuzzInputs(kInputs, "matcher", FuzzMatcher); }

} // namespace
