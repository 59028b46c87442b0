// Every input kept from fuzzing the local POP3 server, the POP3 client and
// the header intake (the seeds and each input that once broke something)
// runs again through the same targets under the ordinary compiler.
#include "fuzz/fuzz_targets.h"
#include "fuzz_replay.h"

namespace {

const std::string kInputs = TARNOCK_SOURCE_DIR "/tests/proxy/fuzz/corpus";

void Pop3ServerHolds(const std::uint8_t* data, std::size_t size)
{
    EXPECT_EQ(FuzzPop3Server(data, size), std::string());
}

void Pop3ClientHolds(const std::uint8_t* data, std::size_t size)
{
    EXPECT_EQ(FuzzPop3Client(data, size), std::string());
}

void HeaderIntakeHolds(const std::uint8_t* data, std::size_t size)
{
    EXPECT_EQ(FuzzHeaderIntake(data, size), std::string());
}

TEST(ProxyFuzzReplay, Pop3Server) { ReplayKeptFuzzInputs(kInputs, "pop3_server", Pop3ServerHolds); }

TEST(ProxyFuzzReplay, Pop3Client) { ReplayKeptFuzzInputs(kInputs, "pop3_client", Pop3ClientHolds); }

TEST(ProxyFuzzReplay, HeaderIntake) { ReplayKeptFuzzInputs(kInputs, "header_intake", HeaderIntakeHolds); }

} // namespace
