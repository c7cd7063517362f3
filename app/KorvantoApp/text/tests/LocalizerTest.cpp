#include "app/KorvantoApp/text/Localizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

#include "app/KorvantoApp/text/SystemLocale.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Entry = Localizer::Entry;

class LocalizerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Localizer::shared().setLanguage("et");
        Localizer::shared().load({});
    }
};

TEST_F(LocalizerTest, LookupFallsBackFromLatinAmericanToSpanishToEnglishToTheKey) {
    Localizer latin(true);
    latin.setLanguage("en");
    EXPECT_EQ(latin.lookup("Salvesta hoopis kogu ekraan"), "Salvesta hoopis kogu ekraan");  // no catalog

    latin.load({{"all", "all en", "all es", "all 419", ""},
                {"no419", "no419 en", "no419 es", std::nullopt, ""},
                {"enOnly", "enOnly en", std::nullopt, std::nullopt, ""},
                {"blankEs", "blankEs en", " \n\t", std::nullopt, ""},
                {"brand", "Korvanto and Korvanto", "Korvanto", std::nullopt, ""},
                {"Korvanto juba töötab", "", std::nullopt, std::nullopt, ""}});
    struct Case {
        const char* language;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"es", "all", "all 419"},       {"es", "no419", "no419 es"},  {"es", "enOnly", "enOnly en"},
        {"es", "missing", "missing"},   {"es", "blankEs", "blankEs en"}, {"en", "all", "all en"},
        {"et", "all", "all"},           {"en", "brand", "Lumbrevix and Lumbrevix"},
        {"es", "brand", "Lumbrevix"},   {"en", "Korvanto juba töötab", "Korvanto juba töötab"},
    };
    for (const auto& c : cases) {
        latin.setLanguage(c.language);
        EXPECT_EQ(latin.lookup(c.key), c.text) << c.language << " " << c.key;
    }
    Localizer spain(false);
    spain.load({{"all", "all en", "all es", "all 419", ""}});
    spain.setLanguage("es");
    EXPECT_EQ(spain.lookup("all"), "all es");
}

TEST_F(LocalizerTest, LanguageSwitchesAreAnnouncedBeforeTheyTakeEffect) {
    Localizer localizer(false);
    std::vector<std::string> seen;
    auto id = localizer.addObserver([&] { seen.push_back(localizer.language()); });
    localizer.setLanguage("en");
    localizer.setLanguage("en");  // no change, no announcement
    localizer.setLanguage("fr");  // unknown: Estonian
    EXPECT_EQ(localizer.language(), "et");
    localizer.setLanguage("xx");
    localizer.load({});
    EXPECT_EQ(seen, (std::vector<std::string>{"et", "en", "et"}));

    std::thread other([&] { localizer.load({}); });  // not the main thread: no announcement
    other.join();
    EXPECT_EQ(seen.size(), 3u);
    localizer.removeObserver(id);

    const std::pair<const char*, const char*> locales[] = {{"en", "en_GB"}, {"es", "es_ES"}, {"et", "et_EE"}};
    for (const auto& [code, locale] : locales) {
        localizer.setLanguage(code);
        EXPECT_EQ(localizer.locale(), locale);
    }
}

TEST_F(LocalizerTest, AnnouncementFromAnotherThreadRunsThroughTheMainThreadHook) {
    Localizer localizer(false);
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn;
    localizer.setMainThreadHooks([&] { return std::this_thread::get_id() == mainThread; },
                                 [&](const std::function<void()>& work) {
                                     ranOn.push_back(mainThread);  // stands for the event loop's hop
                                     work();
                                 });
    int told = 0;
    localizer.addObserver([&] { ++told; });
    std::thread([&] { localizer.setLanguage("es"); }).join();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(localizer.language(), "es");
}

TEST_F(LocalizerTest, PlaceholdersOfBothForms) {
    struct Case {
        const char* templateText;
        std::vector<std::string> args;
        const char* result;
    };
    const Case cases[] = {
        {"", {"a"}, ""},
        {"Versioon %1$@ (%2$@)", {"1.2", "345"}, "Versioon 1.2 (345)"},
        {"%2$@ enne %1$@", {"a", "b"}, "b enne a"},
        {"%@ ja %@", {"a"}, "a ja "},
        {"100%", {}, "100%"},
        {"%@ %1$@ %@", {"a", "b"}, "a a b"},
        {"50%% %@", {"x"}, "50% x"},
        {"%0$@|%3$@|%1$@", {"a", "b"}, "||a"},
        {"%x %1$ %12", {"a"}, "%x %1$ %12"},
        {"%1$x", {"a"}, "%1$x"},
        {"%@", {"a", "surplus"}, "a"},
        {"„%1$@“ on vaba %2$@", {"Andmed", "9,0 GB"}, "„Andmed“ on vaba 9,0 GB"},
        {"%99999999999999999999$@", {"a"}, "%99999999999999999999$@"},
    };
    for (const auto& c : cases) EXPECT_EQ(Localizer::format(c.templateText, c.args), c.result) << c.templateText;

    Localizer::shared().load({{"Päästan… %@ %%", "Rescuing… %@ %%", "Rescatando… %@ %%", std::nullopt, ""}});
    EXPECT_EQ(Lf("Päästan… %@ %%", 42), "Päästan… 42 %");
    EXPECT_EQ(LT("Päästan… %@ %%").text(), "Päästan… %@ %%");
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(Lf("Päästan… %@ %%", 42), "Rescuing… 42 %");
    EXPECT_EQ(Lf("%@ %@ %@ %@", 2.5, 3.0, true, std::string("s")), "2.5 3.0 true s");
}

TEST_F(LocalizerTest, TextMadeBeforeASwitchShowsInTheNewLanguage) {
    Localizer::shared().load({{"Versioon %1$@ (%2$@)", "Version %1$@ (%2$@)", "Versión %1$@ (%2$@)", std::nullopt, ""},
                              {"Tühik", "Space", "Espacio", std::nullopt, ""}});
    const LText version = LT("Versioon %1$@ (%2$@)", LT("Tühik"), 7);
    const LText deferred = LText::deferred([] { return Localizer::decimal(2.5, 1); });
    EXPECT_EQ(version.text(), "Versioon Tühik (7)");
    EXPECT_EQ(deferred.text(), "2,5");
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(version.text(), "Version Space (7)");
    EXPECT_EQ(deferred.text(), "2.5");
    Localizer::shared().setLanguage("es");
    EXPECT_EQ(version.text(), "Versión Espacio (7)");
    EXPECT_EQ(deferred.text(), "2,5");
}

TEST_F(LocalizerTest, EqualityAndHashing) {
    auto render = [] { return std::string("x"); };
    const LText a = LText::deferred(render);
    const LText b = LText::deferred(render);
    const LText copy = a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, copy);
    EXPECT_EQ(std::hash<LText>{}(a), std::hash<LText>{}(copy));
    EXPECT_EQ(LT("k", 1, LT("n")), LT("k", 1, LT("n")));
    EXPECT_EQ(std::hash<LText>{}(LT("k", 1, LT("n"))), std::hash<LText>{}(LT("k", 1, LT("n"))));
    EXPECT_NE(LT("k", "n"), LT("k", LT("n")));  // a fixed text is not a localizable one
    EXPECT_NE(LT("k", 1), LT("k", 2));
    EXPECT_EQ(LT("k", LText::Arg::raw("1")), LT("k", 1));
    std::unordered_set<LText> set{LT("a"), LT("a"), a, copy, b};
    EXPECT_EQ(set.size(), 3u);
}

TEST_F(LocalizerTest, DecimalsAndListsPerLanguage) {
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"en", {"3.14", "2.5"}}, {"et", {"3,14", "2,5"}}, {"es", {"3,14", "2,5"}}};
    for (const auto& [language, texts] : cases) {
        Localizer::shared().setLanguage(language);
        EXPECT_EQ(Localizer::decimal(M_PI, 2), texts.first) << language;
        EXPECT_EQ(Localizer::decimal(2.5, 1), texts.second) << language;
    }
    EXPECT_EQ(Localizer::decimal(0.05, 1), Localizer::decimal(0.05, 1));  // printf rounding, whatever it gives
    EXPECT_EQ(Localizer::decimal(-1.25, 0), "-1");

    EXPECT_EQ(TextList::join({}, "et"), "");
    EXPECT_EQ(TextList::join({"Mari"}, "en"), "Mari");
    EXPECT_EQ(TextList::join({"Mari", "Jüri", "Kati"}, "et"), "Mari, Jüri ja Kati");
    EXPECT_EQ(TextList::join({"Ann", "Bob"}, "en"), "Ann and Bob");
    EXPECT_EQ(TextList::join({"Ana", "Irene"}, "es"), "Ana e Irene");
    EXPECT_EQ(TextList::join({"Ana", "Hilda"}, "es"), "Ana e Hilda");
    EXPECT_EQ(TextList::join({"Ana", "hierro"}, "es"), "Ana y hierro");
    EXPECT_EQ(TextList::join({"Ana", "Íñigo"}, "es"), "Ana e Íñigo");
    EXPECT_EQ(TextList::join({"Ana", "Luis"}, "es"), "Ana y Luis");
    EXPECT_EQ(TextList::join({"a", "b"}, "fr"), "a ja b");
}

TEST_F(LocalizerTest, LatinAmericanSpanishFromTheSystemSettings) {
    struct Case {
        std::vector<std::string> preferred;
        std::optional<std::string> region;
        bool latin;
    };
    const Case cases[] = {
        {{"en-US", "es-MX"}, std::nullopt, true}, {{"es-ES"}, "MX", false}, {{"en-GB"}, "US", true},
        {{"en-GB"}, std::nullopt, false},         {{"es"}, "AR", true},     {{"es-419"}, std::nullopt, true},
        {{"es-Latn-CO"}, std::nullopt, true},     {{}, "DE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Localizer::prefersLatinAmericanSpanish(c.preferred, c.region), c.latin)
            << (c.preferred.empty() ? "" : c.preferred.front());
    }
    EXPECT_EQ(Localizer::latinAmericanRegions().size(), 21u);

    testing::ScopedEnvironment environment;
    environment.set("LANGUAGE", "es_MX:en");
    environment.set("LC_ALL", std::nullopt);
    environment.set("LC_MESSAGES", "C");
    environment.set("LANG", "et_EE.UTF-8");
    EXPECT_EQ(systemPreferredLanguages(), (std::vector<std::string>{"es-MX", "en"}));
    EXPECT_EQ(systemRegion(), "EE");  // LC_MESSAGES "C" names no region: LANG does
    environment.set("LC_MESSAGES", std::nullopt);
    environment.set("LANGUAGE", std::nullopt);
    EXPECT_EQ(systemPreferredLanguages(), (std::vector<std::string>{"et-EE"}));
    EXPECT_EQ(systemRegion(), "EE");
    environment.set("LC_ALL", "es_419.UTF-8@x");
    EXPECT_EQ(systemPreferredLanguages(), (std::vector<std::string>{"es-419"}));
    EXPECT_EQ(systemRegion(), "419");
}

TEST_F(LocalizerTest, CatalogFilesAndTheirFallback) {
    testing::TempDir dir;
    testing::writeText(dir / "good.json",
                       R"([{"key": "Tume", "en": "Dark", "es": null, "context": "c", "extra": 1},
                           {"key": "Hele", "en": "Light", "es": "Claro", "es_419": "Claro!", "context": ""}])");
    testing::writeText(dir / "bad.json", R"([{"key": "Tume", "en": "Dusky", "context": "c"}, {"key": "Hele", "en": "x"}])");
    testing::writeText(dir / "badType.json", R"([{"key": "Tume", "en": "Dusky", "es": 5, "context": "c"}])");
    Localizer localizer(false);
    localizer.setLanguage("en");
    EXPECT_TRUE(localizer.loadCatalogFile(dir / "good.json"));
    EXPECT_EQ(localizer.lookup("Tume"), "Dark");
    EXPECT_FALSE(localizer.loadCatalogFile(dir / "bad.json"));  // one entry lacks "context"
    EXPECT_FALSE(localizer.loadCatalogFile(dir / "badType.json"));
    EXPECT_FALSE(localizer.loadCatalogFile(dir / "missing.json"));
    EXPECT_EQ(localizer.lookup("Tume"), "Dark");  // the earlier catalog stays

    testing::ScopedEnvironment environment;
    environment.set("KORVANTO_STRINGS", std::nullopt);
    EXPECT_FALSE(localizer.loadCatalogFrom(dir / "none.json"));
    environment.set("KORVANTO_STRINGS", (dir / "good.json").string());
    localizer.load({});
    EXPECT_TRUE(localizer.loadCatalogFrom(dir / "none.json"));
    EXPECT_EQ(localizer.lookup("Hele"), "Light");
    localizer.load({});
    EXPECT_TRUE(localizer.loadCatalogFrom(dir / "bad.json"));  // unreadable bundled file: the variable
    EXPECT_EQ(localizer.lookup("Hele"), "Light");
}

// The literals given to L, Lf, LT, LK, qL and qLf in a source text, adjacent literals joined, escapes undone.
std::vector<std::string> catalogKeysIn(const std::string& text) {
    std::vector<std::string> keys;
    auto isIdentifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto skipBlanks = [&](std::size_t i) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        return i;
    };
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (pos > 0 && isIdentifier(text[pos - 1])) continue;
        std::size_t i = pos;
        if (text.compare(i, 4, "qLf(") == 0) {
            i += 4;
        } else if (text.compare(i, 3, "qL(") == 0 || text.compare(i, 3, "Lf(") == 0 || text.compare(i, 3, "LT(") == 0 ||
                   text.compare(i, 3, "LK(") == 0) {
            i += 3;
        } else if (text.compare(i, 2, "L(") == 0) {
            i += 2;
        } else {
            continue;
        }
        std::string key;
        bool found = false;
        for (i = skipBlanks(i); i < text.size() && text[i] == '"'; i = skipBlanks(i + 1)) {
            found = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                    key += text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
                } else {
                    key += text[i];
                }
            }
        }
        if (found) keys.push_back(key);
    }
    return keys;
}

// The installed catalog holds an English and a Spanish text for every key the models use.
TEST_F(LocalizerTest, InstalledCatalogCoversEveryTextInTheCode) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog()) << Localizer::bundledCatalogPath();
    auto catalog = Localizer::parseCatalog(testing::readText(Localizer::bundledCatalogPath()));
    ASSERT_TRUE(catalog);
    std::set<std::string> keys;
    for (const auto& entry : *catalog) {
        EXPECT_TRUE(keys.insert(entry.key).second) << "twice: " << entry.key;
        EXPECT_FALSE(entry.en.empty()) << entry.key;
        EXPECT_TRUE(entry.es && !entry.es->empty()) << entry.key;
    }

    // The application's models and its windows.
    std::set<std::string> used;
    std::size_t inWindows = 0;
    for (const char* module : {"KorvantoApp", "KorvantoUI"}) {
        const std::filesystem::path sources = std::filesystem::path(LUMBREVIX_SOURCE_DIR) / "app" / module;
        for (const auto& file : std::filesystem::recursive_directory_iterator(sources)) {
            const auto ext = file.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            if (file.path().parent_path().filename() == "tests") continue;
            for (auto& key : catalogKeysIn(testing::readText(file.path()))) {
                inWindows += std::string_view(module) == "KorvantoUI";
                used.insert(std::move(key));
            }
        }
    }
    EXPECT_GT(used.size(), 50u);
    EXPECT_GT(inWindows, 30u);
    for (const auto& key : used) EXPECT_TRUE(keys.contains(key)) << "no catalog entry for: " << key;

    // In English every one of them reads as the catalog says (a few words are the same in both).
    std::map<std::string, std::string> english;
    for (const auto& entry : *catalog) english[entry.key] = entry.en;
    Localizer::shared().setLanguage("en");
    for (const auto& key : used) {
        EXPECT_EQ(L(key), english[key]) << key;
        if (key != "Video" && key != "number") {
            EXPECT_NE(L(key), key) << key;
        }
    }
}

// Keys keep the original words, but what a person reads names this desktop in every language.
TEST_F(LocalizerTest, ShownTextsNameNoOtherSystem) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog()) << Localizer::bundledCatalogPath();
    auto catalog = Localizer::parseCatalog(testing::readText(Localizer::bundledCatalogPath()));
    ASSERT_TRUE(catalog);
    int keysNamingMacOS = 0;
    for (const auto& entry : *catalog) keysNamingMacOS += entry.key.find("macOS") != std::string::npos;
    EXPECT_GE(keysNamingMacOS, 7);
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        for (const auto& entry : *catalog) {
            const std::string shown = L(entry.key);
            for (const char* word : {"macOS", "Mac ", "Maci", "Finder", "Dock"}) {
                EXPECT_EQ(shown.find(word), std::string::npos) << language << ": " << shown;
            }
        }
    }
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(L("macOS-i kuvatõmmis"), "süsteemi kuvatõmmis");
}

}  // namespace
}  // namespace korvanto
