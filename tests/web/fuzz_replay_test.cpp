// Every input kept from fuzzing the workgroup server's readers of outside
// input (seeds and whatever once broke them) runs again under the ordinary
// compiler: none may crash or break the targets' checks.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(WebFuzzReplay, HttpRequest) { ReplayKeptFuzzInputs(WEB_FUZZ_INPUTS, "http_request", FuzzHttpRequest); }

TEST(WebFuzzReplay, UrlDecode) { ReplayKeptFuzzInputs(WEB_FUZZ_INPUTS, "url_decode", FuzzUrlDecode); }

} // namespace
