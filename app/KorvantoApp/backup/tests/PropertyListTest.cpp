#include "app/KorvantoApp/backup/PropertyList.h"

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Dict = DefaultsValue::Dictionary;
using List = DefaultsValue::List;

TEST(PropertyList, EveryKindGoesThroughWriteAndReadUnchanged) {
    const auto date = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10) +
                      std::chrono::seconds(7);
    const DefaultsValue value(Dict{
        {"countdown", DefaultsValue(std::int64_t{3})},
        {"negative", DefaultsValue(std::int64_t{-9007199254740993})},
        {"ratio", DefaultsValue(0.1)},
        {"on", DefaultsValue(true)},
        {"off", DefaultsValue(false)},
        {"saveFolder", DefaultsValue("/home/mari/Videod & <klipid>")},
        {"empty", DefaultsValue("")},
        {"made", DefaultsValue(DefaultsValue::Date(date))},
        {"blob", DefaultsValue(DefaultsData{std::string("\0\x01\xff", 3)})},
        {"list", DefaultsValue(List{DefaultsValue("a"), DefaultsValue(List{}), DefaultsValue(Dict{})})},
        {"Õun ✓", DefaultsValue("täpitähed")},
    });
    const auto text = plist::write(value);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<string>/home/mari/Videod &amp; &lt;klipid&gt;</string>"), std::string::npos);
    EXPECT_NE(text->find("<date>2024-05-01T10:00:07Z</date>"), std::string::npos);
    std::string error;
    const auto back = plist::read(*text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, value);
}

TEST(PropertyList, WritingRefusesWhatXmlCannotCarry) {
    plist::WriteError error = plist::WriteError::none;
    EXPECT_FALSE(plist::write(DefaultsValue(Dict{{"k", DefaultsValue("bad \xff")}}), &error));
    EXPECT_EQ(error, plist::WriteError::invalidText);
    EXPECT_FALSE(plist::write(DefaultsValue(Dict{{"k", DefaultsValue("bell \x07")}}), &error));
    EXPECT_FALSE(plist::write(DefaultsValue(Dict{{"k", DefaultsValue(std::nan(""))}}), &error));
    EXPECT_EQ(error, plist::WriteError::nonFiniteNumber);
}

TEST(PropertyList, ReadsOtherToolsFormsAndRefusesUnsafeOrBrokenInput) {
    // What other writers produce: comments, CDATA, character references, self-closing elements, no
    // declaration at all.
    const auto other = plist::read(
        "<plist version=\"1.0\"><!-- made elsewhere --><dict>\n"
        "  <key>a</key><string><![CDATA[<raw>]]> &#x263A;&#65;</string>\n"
        "  <key>b</key><string/>\n  <key>c</key><integer> +12 </integer><key>d</key><real>2.5e3</real>"
        "</dict></plist>");
    ASSERT_TRUE(other);
    const auto& dict = *other->get<Dict>();
    EXPECT_EQ(*dict.at("a").get<std::string>(), "<raw> \xE2\x98\xBA" "A");
    EXPECT_EQ(*dict.at("b").get<std::string>(), "");
    EXPECT_EQ(*dict.at("c").get<std::int64_t>(), 12);
    EXPECT_EQ(*dict.at("d").get<double>(), 2500.0);

    struct Case {
        const char* what;
        std::string text;
    };
    std::string deep = "<plist>";
    for (int i = 0; i < plist::kMaxDepth + 2; ++i) deep += "<array>";
    const Case refused[] = {
        {"entity declarations",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>"},
        {"an unknown entity", "<plist><string>&nbsp;</string></plist>"},
        {"too large", "<plist><string>" + std::string(plist::kMaxBytes, 'x') + "</string></plist>"},
        {"nested too deeply", deep},
        {"truncated", "<plist><dict><key>a</key><string>x"},
        {"a key without a value", "<plist><dict><key>a</key></dict></plist>"},
        {"a value without a key", "<plist><dict><string>x</string></dict></plist>"},
        {"an integer that is not one", "<plist><integer>3.5</integer></plist>"},
        {"an integer out of range", "<plist><integer>99999999999999999999</integer></plist>"},
        {"bad base64", "<plist><data>@@@</data></plist>"},
        {"a bad date", "<plist><date>2024-13-01T00:00:00Z</date></plist>"},
        {"invalid UTF-8", "<plist><string>\xff</string></plist>"},
        {"an unknown element", "<plist><set/></plist>"},
        {"trailing content", "<plist><true/></plist><plist/>"},
        {"not XML", "bplist00"},
    };
    for (const auto& c : refused) {
        std::string error;
        EXPECT_FALSE(plist::read(c.text, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Python's plistlib, an independent reader and writer of the format, judges both directions.
TEST(PropertyList, AnotherImplementationReadsWhatWeWriteAndWeReadWhatItWrites) {
    testing::TempDir dir;
    const auto file = dir / "settings.plist";
    const auto text = plist::write(DefaultsValue(Dict{{"countdown", DefaultsValue(std::int64_t{3})},
                                                      {"saveFolder", DefaultsValue("/tmp/a & b")},
                                                      {"ratio", DefaultsValue(0.25)},
                                                      {"on", DefaultsValue(true)}}));
    ASSERT_TRUE(text);
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(text->data(), 1, text->size(), f);
        std::fclose(f);
    }
    const auto judged = testing::runCommand(
        {"python3", "-c",
         "import plistlib,sys\n"
         "d=plistlib.load(open(sys.argv[1],'rb'))\n"
         "print(sorted(d.items()))\n"
         "sys.stdout.write(plistlib.dumps({'k':'v\u00f5','n':[1,2.5,False]}).decode())",
         file.string()});
    if (judged.exitCode == -1) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(judged.exitCode, 0) << judged.errors;
    const std::string firstLine = judged.output.substr(0, judged.output.find('\n'));
    EXPECT_EQ(firstLine, "[('countdown', 3), ('on', True), ('ratio', 0.25), ('saveFolder', '/tmp/a & b')]");
    const auto back = plist::read(judged.output.substr(judged.output.find('\n') + 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, DefaultsValue(Dict{{"k", DefaultsValue("v\xC3\xB5")},
                                        {"n", DefaultsValue(List{DefaultsValue(std::int64_t{1}), DefaultsValue(2.5),
                                                                 DefaultsValue(false)})}}));
}

}  // namespace
}  // namespace korvanto
