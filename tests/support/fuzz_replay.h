#pragma once
// Replays every input kept from fuzzing one target (seeds and whatever once
// broke it), each a file of inputsFolder/target/, through the target's
// function under the ordinary compiler. A target that tells what did not
// hold (a string, empty when all did) must tell nothing. Header only, for
// tests that link nothing else of the support library.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

template <typename Fuzz>
void ReplayKeptFuzzInputs(const std::string& inputsFolder, const std::string& target, Fuzz fuzz)
{
    const std::string dir = inputsFolder + "/" + target + "/";
    std::vector<std::string> paths;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                paths.push_back(dir + e->d_name);
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    ASSERT_FALSE(paths.empty()) << "no kept inputs for " << target;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::ifstream f(path, std::ios::binary);
        std::stringstream all;
        all << f.rdbuf();
        const std::string input = all.str();
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        if constexpr (std::is_same_v<std::invoke_result_t<Fuzz, const uint8_t*, size_t>, std::string>)
            EXPECT_EQ(fuzz(data, input.size()), std::string());
        else
            fuzz(data, input.size());
    }
}

