#include "core/session/JsonText.h"

#include <clocale>
#include <cstdio>

#include <gtest/gtest.h>

namespace korvanto {
namespace {

TEST(JsonText, WritesSortedKeysAndEscapesSlashesOnlyWhenAsked) {
    Json value = {{"b", "x/y"}, {"a", 1}};
    EXPECT_EQ(jsonText(value), R"({"a":1,"b":"x/y"})");
    EXPECT_EQ(jsonText(value, {.escapeSlashes = true}), R"({"a":1,"b":"x\/y"})");
    // Invalid UTF-8 from outside (window titles, file names) is replaced instead of throwing.
    Json bad = {{"t", std::string("a\xff")}};
    EXPECT_NO_THROW(jsonText(bad));
}

TEST(JsonText, StrictTypedReads) {
    Json o = Json::parse(R"({"i":30,"f":30.5,"w":30.0,"n":-1,"s":"x","b":true,"z":null,"big":4294967296})");
    EXPECT_EQ(jsonInt64(o, "i"), 30);
    EXPECT_FALSE(jsonInt64(o, "f"));
    EXPECT_EQ(jsonInt64(o, "w"), 30);
    EXPECT_FALSE(jsonUInt32(o, "n"));
    EXPECT_FALSE(jsonUInt32(o, "big"));
    EXPECT_FALSE(jsonInt32(o, "big"));
    EXPECT_FALSE(jsonInt64(o, "s"));
    EXPECT_FALSE(jsonString(o, "z"));
    EXPECT_FALSE(jsonInt64(o, "missing"));
    EXPECT_EQ(jsonDouble(o, "i"), 30.0);
    EXPECT_EQ(jsonBool(o, "b"), true);
    EXPECT_FALSE(parseJson("{"));
}

TEST(JsonText, Iso8601RoundTripsAndIsStrict) {
    auto t = parseIso8601("2026-12-16T04:01:07Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(iso8601(*t), "2026-12-16T04:01:07Z");
    for (const char* bad : {"2026-12-16T04:01:07", "2026-12-16 04:01:07Z", "2026-13-16T04:01:07Z",
                            "2026-02-30T04:01:07Z", "2026-12-16T04:01:07.5Z", "",
                            "4052-12-16T04:01:07Z" /* beyond 64-bit nanoseconds */})
        EXPECT_FALSE(parseIso8601(bad)) << bad;
}

TEST(JsonText, FormatIgnoresTheProcessLocale) {
    // A locale with a decimal comma, as Qt sets one from the environment.
    for (const char* name : {"de_DE.UTF-8", "et_EE.UTF-8"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, name))
            << name << " does not load: scripts/setup-debian.sh makes it (locale-gen)";
        char plain[16];
        std::snprintf(plain, sizeof plain, "%.2f", 1.5);
        EXPECT_STREQ(plain, "1,50");  // the locale is in force
        EXPECT_EQ(formatC("%.2f s", 1.5), "1.50 s");
        std::setlocale(LC_NUMERIC, "C");
    }
}

}  // namespace
}  // namespace korvanto
