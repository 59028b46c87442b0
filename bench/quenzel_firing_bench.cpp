// How often the shipped Quenzel plug-in fires on ordinary Subjects: the
// first line of every Debian fortune of a language (fortunes-ru, fortunes-de,
// fortunes-min) as the Subject, given to the built plug-in the way the host
// gives it. Beside it, in the same run, the peer: the same check on the same
// Subjects converted by glibc iconv to their one-byte code page, which is what
// the check was made for. Counters: subjects, fired (the plug-in),
// one_byte_fired (the peer). Run with the built program folder in place.
#include "classify/plugin_contract.h"
#include "plugins/subject_checks.h"
#include "fortune_records.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Language {
    const char* name;
    const char* oneBytePage;  // iconv name of the one-byte code page
};

const Language kLanguages[] = {{"ru", "CP1251"}, {"de", "CP1252"}, {"en", "CP1252"}};

std::vector<std::string> subjects(const Language& language)
{
    std::vector<std::string> out;
    for (const FortuneRecord& r : FortuneRecords(language.name))
        if (const std::string s = FortuneSubject(r); !s.empty())
            out.push_back(s);
    return out;
}

// The host's header object for one message: only its Subject.
class SubjectHeader final : public IMessageHeaderFilter {
public:
    explicit SubjectHeader(const std::string& utf8)
    {
        // As the intake stores a value: after the blank that follows the colon.
        const QString s = QString::fromUtf8(" " + utf8);
        subject_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), static_cast<std::uint32_t>(s.size()));
    }
    ~SubjectHeader() { SysFreeString(subject_); }
    HRESULT QueryInterface(const IID&, void** p) override
    {
        *p = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    HRESULT FieldCount(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Field(std::int32_t, BSTR*) override { return E_NOTIMPL; }
    HRESULT FieldValue(std::int32_t, BSTR*) override { return E_NOTIMPL; }
    HRESULT FieldValueByName(BSTR, BSTR* value) override
    {
        *value = SysAllocStringLen(subject_, SysStringLen(subject_));
        return S_OK;
    }
    HRESULT DoesFieldExist(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ClientEMailAddress(BSTR*) override { return E_NOTIMPL; }
    HRESULT ClientPOPServerName(BSTR*) override { return E_NOTIMPL; }

private:
    BSTR subject_ = nullptr;
};

// The built plug-in, loaded by path as the program loads it.
struct Quenzel {
    Quenzel()
    {
        handle = dlopen(TARNOCK_BIN_DIR "/Plugins/Quenzel.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        auto factory = reinterpret_cast<DllGetClassObjectFunc>(dlsym(handle, kDllGetClassObjectName));
        void* object = nullptr;
        if (factory && factory(IID_IFilterPlugin, IID_IFilterPlugin, &object) == S_OK)
            plugin = static_cast<IFilterPlugin*>(object);
    }
    ~Quenzel()
    {
        if (plugin)
            plugin->Release();
        if (handle)
            dlclose(handle);
    }
    void* handle = nullptr;
    IFilterPlugin* plugin = nullptr;
};

void PluginOnSubjects(benchmark::State& state, const Language& language)
{
    Quenzel quenzel;
    if (!quenzel.plugin) {
        state.SkipWithError("the built Quenzel.so did not load");
        return;
    }
    const std::vector<std::string> lines = subjects(language);
    if (lines.empty()) {
        state.SkipWithError("no fortunes: install fortunes-ru, fortunes-de and fortunes-min");
        return;
    }
    std::vector<std::unique_ptr<SubjectHeader>> headers;
    for (const std::string& line : lines)
        headers.push_back(std::make_unique<SubjectHeader>(line));
    int fired = 0;
    for (auto _ : state) {
        fired = 0;
        for (const auto& header : headers) {
            float spam = 0.0f;
            quenzel.plugin->ProcessMailMessage(header.get(), &spam);
            fired += spam == 1.0f;
        }
    }
    state.counters["subjects"] = static_cast<double>(lines.size());
    state.counters["fired"] = fired;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

void OneBytePeerOnSubjects(benchmark::State& state, const Language& language)
{
    const std::vector<std::string> lines = subjects(language);
    if (lines.empty()) {
        state.SkipWithError("no fortunes: install fortunes-ru, fortunes-de and fortunes-min");
        return;
    }
    std::vector<std::string> oneByte;
    for (const std::string& line : lines) {
        std::string converted;
        if (IconvFromUtf8(line, language.oneBytePage, &converted))
            oneByte.push_back(" " + converted);
    }
    int fired = 0;
    for (auto _ : state) {
        fired = 0;
        for (const std::string& s : oneByte)
            fired += subject_checks::PeriodicUnitFires(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    state.counters["subjects"] = static_cast<double>(oneByte.size());
    state.counters["one_byte_fired"] = fired;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * oneByte.size()));
}

} // namespace

int main(int argc, char** argv)
{
    for (const Language& language : kLanguages) {
        benchmark::RegisterBenchmark((std::string("QuenzelPlugin/") + language.name).c_str(), PluginOnSubjects, language)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("OneBytePeer/") + language.name).c_str(), OneBytePeerOnSubjects,
                                     language)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
