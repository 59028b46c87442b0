#pragma once
// Text that nobody here wrote: the records of Debian's fortune files
// (fortunes-ru and fortunes-de in their language folders, fortunes-min's
// English ones at the top), in UTF-8, and glibc iconv to put them into other
// charsets.
#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline const std::string kFortuneFolder = "/usr/share/games/fortunes/";

struct FortuneRecord {
    std::string where;
    std::string text;
};

// Every record of the fortune files in a folder: files without an
// extension, records separated by lines holding "%". label names them.
inline std::vector<FortuneRecord> FortuneRecords(const std::string& folder, const std::string& label)
{
    std::vector<FortuneRecord> records;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return records;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        if (name.find('.') != std::string::npos || lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::ifstream f(folder + name, std::ios::binary);
        std::stringstream all;
        all << f.rdbuf();
        const std::string text = all.str();
        size_t start = 0;
        for (int n = 0; start < text.size(); ++n) {
            size_t end = text.find("\n%\n", start);
            if (end == std::string::npos)
                end = text.size();
            records.push_back({label + "/" + name + " #" + std::to_string(n), text.substr(start, end - start)});
            start = end + 3;
        }
    }
    return records;
}

// The records of one language: "ru", "de" or "en".
inline std::vector<FortuneRecord> FortuneRecords(const std::string& language)
{
    return FortuneRecords(kFortuneFolder + (language == "en" ? "" : language + "/"), language);
}

// A record's first line that holds more than blanks, without the blanks at
// its ends: the record as a one-line Subject. Empty when there is none.
inline std::string FortuneSubject(const FortuneRecord& record)
{
    std::istringstream lines(record.text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    }
    return {};
}

// UTF-8 text converted by glibc iconv; false when the text has a character
// the target lacks (or iconv does not know the target). One converter per
// target is kept: opening one loads and unloads glibc's charset module, and
// tens of thousands of those made a test spend minutes in the kernel on a
// busy machine.
inline bool IconvFromUtf8(const std::string& text, const char* to, std::string* out)
{
    struct Converters : std::map<std::string, iconv_t> {
        ~Converters()
        {
            for (const auto& [name, cd] : *this)
                if (cd != iconv_t(-1))
                    iconv_close(cd);
        }
    };
    thread_local Converters converters;
    auto [it, added] = converters.try_emplace(to, iconv_t(-1));
    if (added)
        it->second = iconv_open(to, "UTF-8");
    const iconv_t cd = it->second;
    if (cd == iconv_t(-1))
        return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    std::string in = text;
    out->assign(in.size() * 4 + 8, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out->data();
    size_t ol = out->size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    out->resize(out->size() - ol);
    return ok;
}
