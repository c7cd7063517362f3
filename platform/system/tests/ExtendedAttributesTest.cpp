#include "platform/system/ExtendedAttributes.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

TEST(ExtendedAttributes, SetReadReplaceRemove) {
    testing::TempDir dir;
    auto file = dir / "f";
    testing::writeText(file, "x");
    const std::string name = "user.lumbrevix.test";
    int error = setExtendedAttribute(file, name, "first");
    if (error == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
    ASSERT_EQ(error, 0);
    EXPECT_EQ(extendedAttribute(file, name, 255), "first");
    EXPECT_EQ(setExtendedAttribute(file, name, "2nd"), 0);
    EXPECT_EQ(extendedAttribute(file, name, 255), "2nd");
    EXPECT_EQ(setExtendedAttribute(file, name, std::string(256, 'a')), 0);
    EXPECT_FALSE(extendedAttribute(file, name, 255));  // longer than allowed counts as absent
    EXPECT_EQ(extendedAttribute(file, name, 256), std::string(256, 'a'));
    EXPECT_EQ(removeExtendedAttribute(file, name), 0);
    EXPECT_FALSE(extendedAttribute(file, name, 255));
    EXPECT_EQ(removeExtendedAttribute(file, name), ENODATA);
    EXPECT_NE(setExtendedAttribute(dir / "missing", name, "x"), 0);
    EXPECT_FALSE(extendedAttribute(dir / "missing", name, 255));
}

}  // namespace
}  // namespace korvanto
