// Every input kept from fuzzing the registry store's file reader (the seeds
// and each input that once broke something) runs again through the same
// target under the ordinary compiler.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

const std::string kInputs = TARNOCK_SOURCE_DIR "/tests/platform/fuzz/corpus";

TEST(PlatformFuzzReplay, RegistryStoreReader) { ReplayKeptFuzzInputs(kInputs, "registry_store", FuzzRegistryStore); }

} // namespace
