// Every input kept from fuzzing the rules-file reader and the matcher (the
// seeds and each input that once broke something), replayed through the
// same targets in the ordinary build.
#include "fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

const QString kCorpus = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/classify/fuzz/corpus/");

void Replay(const char* target, std::string (*run)(const std::uint8_t*, std::size_t))
{
    const QDir dir(kCorpus + QString::fromLatin1(target));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(names.isEmpty()) << "no inputs for " << target;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(run(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
                  std::string());
    }
}

TEST(FuzzReplay, RulesFileReader)
{
    Replay("rules_file", FuzzRulesFile);
}

TEST(FuzzReplay, Matcher)
{
    Replay("matcher", FuzzMatcher);
}

} // namespace
