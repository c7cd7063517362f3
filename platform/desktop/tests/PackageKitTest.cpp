// Installing a package through a fake PackageKit on a private system bus: its endings, and no PackageKit.
#include "platform/desktop/PackageKit.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

constexpr const char* kPackage = "pocketsphinx-en-us";

struct EndingCase {
    const char* name;
    testing::FakePackageKit::Ending ending;
    std::optional<PackageKitError::Kind> error;
    std::vector<double> progress;
    bool installedAfter;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class PackageKitEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(PackageKitEnding, InstallsWithProgressOrSaysWhyNot) {
    const EndingCase& c = GetParam();
    testing::PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    testing::FakePackageKit packageKit(system.address(), kPackage);
    ASSERT_TRUE(packageKit.ok());
    packageKit.state().ending = c.ending;
    bool placed = false;
    packageKit.state().onInstall = [&] { placed = true; };

    EXPECT_EQ(packagekit::checkInstallable(kPackage), std::nullopt);
    EXPECT_EQ(packagekit::checkInstallable("no-such-package"),
              (PackageKitError{PackageKitError::Kind::notFound, "no-such-package"}));

    std::mutex mutex;
    std::vector<double> progress;
    const auto error = packagekit::install(kPackage, [&](double p) {
        std::lock_guard lock(mutex);
        progress.push_back(p);
    });
    ASSERT_EQ(error ? std::optional(error->kind) : std::nullopt, c.error) << (error ? error->text() : "");
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(placed, c.installedAfter);
    if (c.error == PackageKitError::Kind::refused) {
        EXPECT_NE(error->detail.find("error 48: Not authorized"), std::string::npos) << error->detail;
    }

    // The package is resolved among the packages not installed, for this machine, newest; then the one
    // id found is installed, trusted packages only.
    const std::string filter = std::to_string(packagekit::kFilterNotInstalled | packagekit::kFilterArch | packagekit::kFilterNewest);
    const auto calls = packageKit.calls();
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(calls[4], "CreateTransaction");
    EXPECT_EQ(calls[5], "Resolve " + filter + " " + kPackage);
    EXPECT_EQ(calls[6], "CreateTransaction");
    EXPECT_EQ(calls[7], "InstallPackages 2 " + packageKit.state().packageId);

    // Afterwards: installed, PackageKit gone, or still installable.
    const auto again = packagekit::checkInstallable(kPackage);
    if (c.installedAfter)
        EXPECT_EQ(again ? std::optional(again->kind) : std::nullopt, PackageKitError::Kind::notFound);
    else if (c.ending == testing::FakePackageKit::Ending::vanish)
        EXPECT_EQ(again ? std::optional(again->kind) : std::nullopt, PackageKitError::Kind::absent);
    else
        EXPECT_EQ(again, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PackageKitEnding,
    ::testing::Values(EndingCase{"success", testing::FakePackageKit::Ending::success, std::nullopt, {0.4, 0.8, 1.0}, true},
                      EndingCase{"refused", testing::FakePackageKit::Ending::refuse, PackageKitError::Kind::refused, {}, false},
                      EndingCase{"vanished", testing::FakePackageKit::Ending::vanish, PackageKitError::Kind::vanished, {0.4},
                                 false}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST(PackageKit, AbsentWithoutTheServiceOrWithoutABus) {
    testing::PrivateBus system;  // a bus where nobody owns PackageKit's name
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    for (const std::string& address : {system.address(), std::string("unix:path=/nonexistent/lumbrevix-no-bus")}) {
        SCOPED_TRACE(address);
        env.set("DBUS_SYSTEM_BUS_ADDRESS", address);
        const auto check = packagekit::checkInstallable(kPackage);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->kind, PackageKitError::Kind::absent) << check->text();
        bool reported = false;
        const auto install = packagekit::install(kPackage, [&](double) { reported = true; });
        ASSERT_TRUE(install);
        EXPECT_EQ(install->kind, PackageKitError::Kind::absent) << install->text();
        EXPECT_FALSE(reported);
    }
}

}  // namespace
}  // namespace korvanto
