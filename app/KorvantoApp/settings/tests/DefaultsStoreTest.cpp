#include "app/KorvantoApp/settings/DefaultsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using ValueKind = DefaultsValue::Kind;

TEST(DefaultsStore, ReadingRulesOfEveryStoredKind) {
    MemoryDefaultsStore store;
    const DefaultsValue::Dictionary dictionary{{"a", DefaultsValue("b")}};
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        bool boolean;
        std::int64_t integer;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, 0, std::nullopt},
        {"true", DefaultsValue(true), true, 1, "1"},
        {"false", DefaultsValue(false), false, 0, "0"},
        {"integer", DefaultsValue(std::int64_t{-42}), true, -42, "-42"},
        {"zero", DefaultsValue(0), false, 0, "0"},
        {"real", DefaultsValue(30.7), true, 30, "30.7"},
        {"negative real", DefaultsValue(-2.9), true, -2, "-2.9"},
        {"huge real", DefaultsValue(1e300), true, INT64_MAX, "1e+300"},
        {"small real", DefaultsValue(0.25), true, 0, "0.25"},
        {"text yes", DefaultsValue(" YES "), true, 0, " YES "},
        {"text true", DefaultsValue("True"), true, 0, "True"},
        {"text number", DefaultsValue("  12abc"), true, 12, "  12abc"},
        {"text negative", DefaultsValue("-7"), true, -7, "-7"},
        {"text zero", DefaultsValue("0"), false, 0, "0"},
        {"text word", DefaultsValue("no"), false, 0, "no"},
        {"text overflow", DefaultsValue("99999999999999999999"), true, INT64_MAX, "99999999999999999999"},
        {"data", DefaultsValue(DefaultsData{"\x01\x02"}), false, 0, std::nullopt},
        {"list", DefaultsValue(DefaultsValue::List{DefaultsValue(1)}), false, 0, std::nullopt},
        {"dictionary", DefaultsValue(dictionary), false, 0, std::nullopt},
        {"date", DefaultsValue(date), false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            store.set("k", *c.stored);
        } else {
            store.remove("k");
        }
        EXPECT_EQ(store.boolean("k"), c.boolean) << c.name;
        EXPECT_EQ(store.integer("k"), c.integer) << c.name;
        EXPECT_EQ(store.text("k"), c.text) << c.name;
        EXPECT_EQ(store.dictionary("k").has_value(), c.stored && c.stored->kind() == ValueKind::dictionary) << c.name;
        EXPECT_EQ(store.list("k").has_value(), c.stored && c.stored->kind() == ValueKind::list) << c.name;
    }
}

TEST(DefaultsStore, FileKeepsEveryKindAcrossStoreObjects) {
    TempDir dir;
    const auto file = dir.path() / "config" / "defaults.json";
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const DefaultsValue::Dictionary dictionary{
        {"name", DefaultsValue("x")},
        {"nested", DefaultsValue(DefaultsValue::List{DefaultsValue(1), DefaultsValue(2.5), DefaultsValue(true)})}};
    // A dictionary that looks like a tag of the file format must come back as a dictionary.
    const DefaultsValue::Dictionary lookalike{{"$data", DefaultsValue("not base64!")}};
    const std::map<std::string, DefaultsValue> values = {
        {"bool", DefaultsValue(true)},
        {"int", DefaultsValue(std::int64_t{-9'000'000'000})},
        {"real", DefaultsValue(30.0)},
        {"text", DefaultsValue("Tühik ⌘")},
        {"data", DefaultsValue(DefaultsData{std::string("\0\xff\x10z", 4)})},
        {"list", DefaultsValue(DefaultsValue::List{DefaultsValue("a"), DefaultsValue(7)})},
        {"dictionary", DefaultsValue(dictionary)},
        {"lookalike", DefaultsValue(lookalike)},
        {"date", DefaultsValue(date)},
    };
    {
        FileDefaultsStore store(file);
        for (const auto& [key, value] : values) ASSERT_EQ(store.set(key, value), 0) << key;
        ASSERT_EQ(store.remove("missing"), 0);
    }
    FileDefaultsStore reread(file);
    EXPECT_EQ(reread.keys().size(), values.size());
    for (const auto& [key, value] : values) {
        ASSERT_TRUE(reread.object(key)) << key;
        EXPECT_EQ(*reread.object(key), value) << key;
    }
    EXPECT_EQ(reread.object("real")->kind(), ValueKind::real);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

// Whatever stands at the file's place and cannot be read is moved aside unchanged at the first write,
// and the store names where it was kept; a readable file is never reported.
TEST(DefaultsStore, DamagedFileIsMovedAsideNotOverwritten) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::function<void(const std::filesystem::path&)> checkKept;
    };
    const std::string cut = "{\"theme\": \"light\", \"fps\": 2";
    const std::string garbage("\x89PNG\r\n\x1a\n\0\xff{", 12);
    const auto keptText = [](const std::string& bytes) {
        return [bytes](const std::filesystem::path& kept) { EXPECT_EQ(testing::readText(kept), bytes); };
    };
    const Case cases[] = {
        {"cut short", [&](const auto& file) { testing::writeText(file, cut); }, keptText(cut)},
        {"garbage", [&](const auto& file) { testing::writeText(file, garbage); }, keptText(garbage)},
        {"a folder",
         [](const auto& file) {
             std::filesystem::create_directory(file);
             testing::writeText(file / "inside.txt", "mine");
         },
         [](const auto& kept) { EXPECT_EQ(testing::readText(kept / "inside.txt"), "mine"); }},
        {"no read permission",
         [&](const auto& file) {
             testing::writeText(file, cut);
             ::chmod(file.c_str(), 0);
         },
         [&](const auto& kept) {
             struct stat info {};
             ASSERT_EQ(::stat(kept.c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 07777, 0u);
             ::chmod(kept.c_str(), 0600);
             EXPECT_EQ(testing::readText(kept), cut);
         }},
        {"a link to a device", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
         [](const auto& kept) { EXPECT_EQ(std::filesystem::read_symlink(kept), "/dev/zero"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "defaults.json";
        c.make(file);
        FileDefaultsStore store(file);
        EXPECT_TRUE(store.keys().empty());
        EXPECT_FALSE(store.damagedFileKept());  // nothing is moved by reading alone
        ASSERT_EQ(store.set("fps", DefaultsValue(24)), 0);

        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("defaults.json.bad-", 0) == 0) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(store.damagedFileKept(), aside[0]);
        c.checkKept(aside[0]);
        FileDefaultsStore reread(file);
        EXPECT_EQ(reread.integer("fps"), 24);
        ASSERT_EQ(reread.set("fps", DefaultsValue(30)), 0);
        EXPECT_FALSE(reread.damagedFileKept());
    }
}

TEST(DefaultsStore, ChangeMergesWithWhatAnotherWriterStored) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    FileDefaultsStore first(file);
    FileDefaultsStore second(file);
    first.set("a", DefaultsValue(1));
    second.set("b", DefaultsValue(2));  // `second` never read "a", yet must keep it
    first.set("c", DefaultsValue(3));
    FileDefaultsStore reread(file);
    EXPECT_EQ(reread.keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(first.integer("b"), 2);  // a write also picks up the others' keys
}

// Storing what the file already holds leaves the file as it is (no rewrite, no flush), yet a value that
// differs from the file's, a new key and a removal are written, also when this store's own view is stale.
TEST(DefaultsStore, OnlyChangesToTheFileAreWritten) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    FileDefaultsStore store(file);
    ASSERT_EQ(store.apply({{"theme", DefaultsValue("dark")}, {"fps", DefaultsValue(30)}}), 0);
    const auto inode = [&] {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_ino;
    };
    const auto written = inode();

    ASSERT_EQ(store.apply({{"theme", DefaultsValue("dark")}, {"fps", DefaultsValue(30)}}), 0);
    EXPECT_EQ(inode(), written);  // replaced files get a new inode

    FileDefaultsStore other(file);
    ASSERT_EQ(other.set("fps", DefaultsValue(60)), 0);
    ASSERT_EQ(store.set("fps", DefaultsValue(30)), 0);  // this store still holds 30; the file does not
    EXPECT_EQ(FileDefaultsStore(file).integer("fps"), 30);
    ASSERT_EQ(store.set("theme", DefaultsValue(std::string("light"))), 0);
    ASSERT_EQ(store.set("new", DefaultsValue(true)), 0);
    ASSERT_EQ(store.remove("fps"), 0);
    EXPECT_EQ(FileDefaultsStore(file).keys(), (std::vector<std::string>{"new", "theme"}));
    EXPECT_EQ(FileDefaultsStore(file).text("theme"), "light");
}

// Two processes change different keys at the same moment; every change of both survives.
TEST(DefaultsStore, TwoProcessesChangingDifferentKeysLoseNothing) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    constexpr int kKeysPerProcess = 40;
    int startPipe[2];
    ASSERT_EQ(::pipe(startPipe), 0);

    auto writeKeys = [&](const std::string& prefix) {
        char go;
        ssize_t ignored = ::read(startPipe[0], &go, 1);
        (void)ignored;
        FileDefaultsStore store(file);
        int failures = 0;
        for (int i = 0; i < kKeysPerProcess; ++i) {
            failures += store.set(prefix + std::to_string(i), DefaultsValue(i)) != 0;
        }
        return failures;
    };

    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) ::_exit(writeKeys(c == 0 ? "first." : "second.") == 0 ? 0 : 1);
    }
    ASSERT_EQ(::write(startPipe[1], "gg", 2), 2);  // release both at once
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(startPipe[0]);
    ::close(startPipe[1]);

    FileDefaultsStore reread(file);
    EXPECT_EQ(reread.keys().size(), 2u * kKeysPerProcess);
    for (int i = 0; i < kKeysPerProcess; ++i) {
        EXPECT_EQ(reread.integer("first." + std::to_string(i)), i);
        EXPECT_EQ(reread.integer("second." + std::to_string(i)), i);
    }
}

}  // namespace
}  // namespace korvanto
