// Every input kept from fuzzing the workgroup server's readers of outside
// input (seeds and whatever once broke them) runs again under the ordinary
// compiler: none may crash or break the targets' checks.
#include "fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> InputsOf(const std::string& target)
{
    const std::string dir = std::string(WEB_FUZZ_INPUTS) + "/" + target + "/";
    std::vector<std::string> paths;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                paths.push_back(dir + e->d_name);
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void Replay(const std::string& target, void (*fuzz)(const uint8_t*, size_t))
{
    const std::vector<std::string> paths = InputsOf(target);
    ASSERT_FALSE(paths.empty()) << "no kept inputs for " << target;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::ifstream f(path, std::ios::binary);
        std::stringstream all;
        all << f.rdbuf();
        const std::string input = all.str();
        fuzz(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

TEST(WebFuzzReplay, HttpRequest) { Replay("http_request", FuzzHttpRequest); }

TEST(WebFuzzReplay, UrlDecode) { Replay("url_decode", FuzzUrlDecode); }

} // namespace
