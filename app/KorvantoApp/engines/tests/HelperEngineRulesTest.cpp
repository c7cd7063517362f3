#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/engines/HelperEngine.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

TEST(HelperEngine, StartExitTexts) {
    struct Case {
        std::optional<std::string> report;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"exit 2", Lf("salvestusprotsess lõppes käivitamisel (väljumiskood %@)", "2")},
        {"signal 9", Lf("salvestusprotsess lõppes käivitamisel (signaal %@)", "9")},
        {"exit ", L("salvestusprotsess lõppes käivitamisel")},
        {"exit 99999999999", L("salvestusprotsess lõppes käivitamisel")},
        {"exit 2x", L("salvestusprotsess lõppes käivitamisel")},
        {"", L("salvestusprotsess lõppes käivitamisel")},
        {std::nullopt, L("salvestusprotsess lõppes käivitamisel")},
    };
    for (const auto& c : cases) EXPECT_EQ(HelperEngine::startExitText(c.report), c.expected) << c.report.value_or("-");
    EXPECT_NE(HelperEngine::startExitText("exit 2").find("2"), std::string::npos);
}

TEST(HelperEngine, FindsTheBundledHelperByNameAndExecutePermission) {
    testing::TempDir dir;
    auto put = [&](const std::string& name, mode_t mode) {
        testing::writeText(dir.path() / name, "#!/bin/sh\n");
        ::chmod((dir.path() / name).c_str(), mode);
    };
    EXPECT_EQ(HelperEngine::bundledExecutableIn(dir.path()), std::nullopt);
    put("korvanto-recorder", 0644);
    EXPECT_EQ(HelperEngine::bundledExecutableIn(dir.path()), std::nullopt);  // not executable
    put("korvanto-recorder", 0755);
    EXPECT_EQ(HelperEngine::bundledExecutableIn(dir.path()), dir.path() / "korvanto-recorder");
    put("lumbrevix-recorder", 0755);
    EXPECT_EQ(HelperEngine::bundledExecutableIn(dir.path()), dir.path() / "lumbrevix-recorder");
    std::filesystem::create_directory(dir.path() / "sub");
    EXPECT_EQ(HelperEngine::bundledExecutableIn(dir.path() / "sub"), std::nullopt);
}

TEST(HelperEngine, EnabledUnlessTheEnvironmentSaysInprocessExactlyOrTheDefaultsSayInProcess) {
    struct Case {
        std::optional<std::string> variable;
        std::optional<bool> inProcess;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, true}, {"inprocess", std::nullopt, false}, {"InProcess", std::nullopt, true},
        {"inprocess ", std::nullopt, true}, {"helper", true, false},           {std::nullopt, false, true},
        {"INPROCESS", true, false},
    };
    for (const auto& c : cases) {
        testing::ScopedEnvironment environment;
        environment.set("KORVANTO_RECORDER", c.variable);
        MemoryDefaultsStore defaults;
        if (c.inProcess) defaults.set("recorderInProcess", DefaultsValue(*c.inProcess));
        EXPECT_EQ(HelperEngine::enabled(defaults), c.enabled) << c.variable.value_or("-");
    }
}

}  // namespace
}  // namespace korvanto
