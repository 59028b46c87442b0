// Every input kept from fuzzing the local POP3 server, the POP3 client and
// the header intake (the seeds and each input that once broke something)
// runs again through the same targets under the ordinary compiler.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

const std::string kInputs = TARNOCK_SOURCE_DIR "/tests/proxy/fuzz/corpus";

TEST(ProxyFuzzReplay, Pop3Server) { ReplayKeptFuzzInputs(kInputs, "pop3_server", FuzzPop3Server); }

TEST(ProxyFuzzReplay, Pop3Client) { ReplayKeptFuzzInputs(kInputs, "pop3_client", FuzzPop3Client); }

TEST(ProxyFuzzReplay, HeaderIntake) { ReplayKeptFuzzInputs(kInputs, "header_intake", FuzzHeaderIntake); }

} // namespace
