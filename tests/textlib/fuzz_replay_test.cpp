// Every input kept from fuzzing the text library's decoders of outside input
// (seeds and whatever once broke them) runs again under the ordinary
// compiler: none may crash or break the targets' checks.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(TextlibFuzzReplay, Rfc2047) { ReplayKeptFuzzInputs(TEXTLIB_FUZZ_INPUTS, "rfc2047", FuzzRfc2047); }

TEST(TextlibFuzzReplay, Detection) { ReplayKeptFuzzInputs(TEXTLIB_FUZZ_INPUTS, "detection", FuzzDetection); }

} // namespace
