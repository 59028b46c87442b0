#pragma once
// Replays every input kept from fuzzing one target (seeds and whatever once
// broke it), each a file of inputsFolder/target/, through the target's
// function under the ordinary compiler. Header only, for tests that link
// nothing else of the support library.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline void ReplayKeptFuzzInputs(const std::string& inputsFolder, const std::string& target,
                                 void (*fuzz)(const uint8_t*, size_t))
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
        fuzz(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}
