// The setup rows' menus against a real controller on a quiet environment: their entries, check marks
// and what each entry writes.
#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/SetupMenus.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class MenuEnvironment final : public RecorderEnvironment {
public:
    std::shared_ptr<RecorderEngine> makeEngine() override { return nullptr; }
    std::vector<DisplayInfo> displays() override { return {{1, "Ekraan 1", 1920, 1080, 1920, true, "0:0:0"}}; }
    std::vector<MicCandidate> rankedMicrophones() override { return mics; }
    AutoPick autoPick(bool) override { return {}; }
    bool microphoneAuthorized() override { return true; }
    bool requestMicrophoneAccess() override { return true; }
    bool hasScreenPermission() override { return true; }
    bool requestScreenPermission() override { return true; }
    void openScreenPermissionSettings() override {}
    WindowsResult windows() override { return {{}, std::nullopt}; }
    std::optional<WindowState> windowState(std::uint32_t, std::optional<Size>) override { return std::nullopt; }
    std::vector<AudioApp> audioApps() override { return {}; }
    std::optional<std::int64_t> freeBytes(const std::filesystem::path&) override { return 50'000'000'000; }
    std::optional<VolumeIdentity> volume(const std::filesystem::path&) override { return VolumeIdentity{"/", "/"}; }
    std::vector<MicCandidate> mics;
};

// The titles of a menu's items, headers and separators ("—"), submenus as "title>".
std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        if (auto* item = std::get_if<MenuEntry::Item>(&entry.value)) out.push_back(item->title.toStdString());
        if (auto* header = std::get_if<MenuEntry::Header>(&entry.value)) out.push_back("#" + header->title.toStdString());
        if (std::holds_alternative<MenuEntry::Separator>(entry.value)) out.push_back("—");
        if (auto* sub = std::get_if<MenuEntry::Submenu>(&entry.value)) out.push_back(sub->title.toStdString() + ">");
    }
    return out;
}

const MenuEntry::Item& itemTitled(const std::vector<MenuEntry>& entries, const std::string& title) {
    for (const auto& entry : entries)
        if (auto* item = std::get_if<MenuEntry::Item>(&entry.value); item && item->title.toStdString() == title) return *item;
    static const MenuEntry::Item none{};
    ADD_FAILURE() << "no entry " << title;
    return none;
}

const std::vector<MenuEntry>& submenu(const std::vector<MenuEntry>& entries, const std::string& title) {
    for (const auto& entry : entries)
        if (auto* sub = std::get_if<MenuEntry::Submenu>(&entry.value); sub && sub->title.toStdString() == title)
            return sub->entries;
    static const std::vector<MenuEntry> none;
    ADD_FAILURE() << "no submenu " << title;
    return none;
}

class SetupMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        Localizer::shared().setLanguage("et");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        shell.cameraChanged = [this] { ++cameraChanges; };
    }
    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    Shell shell;
    int cameraChanges = 0;
    std::shared_ptr<MenuEnvironment> env = std::make_shared<MenuEnvironment>();
    std::shared_ptr<RecorderModel> model;
};

TEST_F(SetupMenusTest, MicrophoneMenuFollowsTheComputerSound) {
    model->micAuthorized.set(true);
    model->microphones.set({{"usb-mic", "USB mikrofon", "usb"}, {"loop", "Loopback", "virtual"}});
    model->systemAudio.set(true);
    auto menu = SetupMenus::microphone(*model);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Automaatne", "Ainult arvuti heli (ilma mikrofonita)", "#Seadmed",
                                                      "USB mikrofon", "#Virtuaalsed (mitte arvuti heli)", "Loopback"}));
    model->systemAudio.set(false);
    itemTitled(menu, "Ainult arvuti heli (ilma mikrofonita)").action();
    EXPECT_EQ(model->micChoice(), MicChoice::none());
    EXPECT_TRUE(model->systemAudio());

    model->systemAudio.set(false);
    model->micChoice.set(MicChoice::device("usb-mic"));
    model->microphones.set({});
    menu = SetupMenus::microphone(*model);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Automaatne", "Ilma mikrofonita", "#Seadmed"}));
    itemTitled(menu, "Ilma mikrofonita").action();
    EXPECT_EQ(model->micChoice(), MicChoice::none());
    EXPECT_FALSE(model->systemAudio());
    EXPECT_TRUE(itemTitled(SetupMenus::microphone(*model), "Ilma mikrofonita").checked);
    model->micAuthorized.set(false);
    EXPECT_EQ(titles(SetupMenus::microphone(*model)).back(), "Luba mikrofon…");
}

TEST_F(SetupMenusTest, VideoMenuPresetRatesAndCountdowns) {
    auto menu = SetupMenus::video(*model, settings);
    itemTitled(menu, "Pikk salvestus: väikseim fail (HEVC, 15 kaadrit)").action();
    EXPECT_EQ(settings.quality(), Quality::tiny);
    EXPECT_EQ(settings.fps(), 15);
    EXPECT_TRUE(settings.hevc());
    menu = SetupMenus::video(*model, settings);
    EXPECT_TRUE(itemTitled(menu, "Pikk salvestus: väikseim fail (HEVC, 15 kaadrit)").checked);
    const auto& rates = submenu(menu, "Kaadrisagedus");
    EXPECT_EQ(titles(rates), (std::vector<std::string>{"15 kaadrit sekundis (slaidid, koolitus)", "24 kaadrit sekundis",
                                                       "30 kaadrit sekundis", "60 kaadrit sekundis"}));
    itemTitled(rates, "30 kaadrit sekundis").action();
    menu = SetupMenus::video(*model, settings);
    EXPECT_FALSE(itemTitled(menu, "Pikk salvestus: väikseim fail (HEVC, 15 kaadrit)").checked);
    EXPECT_EQ(settings.quality(), Quality::tiny);
    EXPECT_TRUE(settings.hevc());
    const auto& countdowns = submenu(menu, "Loendur enne algust");
    EXPECT_EQ(titles(countdowns), (std::vector<std::string>{"Väljas", "3 s", "5 s"}));
    itemTitled(countdowns, "5 s").action();
    EXPECT_EQ(settings.countdown(), 5);
}

TEST_F(SetupMenusTest, TargetAndCameraMenus) {
    settings.mode.set(RecordMode::audio);
    auto menu = SetupMenus::target(*model, settings, shell);
    itemTitled(menu, "Salvesta hoopis kogu ekraan").action();
    EXPECT_EQ(settings.mode(), RecordMode::display);

    settings.mode.set(RecordMode::window);
    EXPECT_EQ(titles(SetupMenus::target(*model, settings, shell)), (std::vector<std::string>{"—", "Värskenda loendit"}));
    model->windows.set({{7, "Terminal", ""}, {8, "Tom & Jerry", "Leht"}});
    menu = SetupMenus::target(*model, settings, shell);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Terminal", "Tom & Jerry – Leht", "—", "Värskenda loendit"}));
    itemTitled(menu, "Terminal").action();
    EXPECT_EQ(model->windowID(), 7u);

    settings.mode.set(RecordMode::area);
    settings.photoMode.set(true);
    int pictures = 0, selections = 0;
    shell.takePicture = [&] { ++pictures; };
    shell.selectArea = [&] { ++selections; };
    itemTitled(SetupMenus::target(*model, settings, shell), "Vali ala…").action();
    settings.photoMode.set(false);
    EXPECT_EQ(titles(SetupMenus::target(*model, settings, shell)), std::vector<std::string>{"Vali ala uuesti…"});
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(selections, 0);

    settings.mode.set(RecordMode::display);
    menu = SetupMenus::camera(settings, shell);
    EXPECT_TRUE(itemTitled(menu, "Väljas").checked);
    itemTitled(submenu(menu, "Suurus"), "Suur").action();
    EXPECT_EQ(settings.bubbleSize(), BubbleSize::large);
    EXPECT_EQ(cameraChanges, 1);
    const int before = cameraChanges;
    for (const auto& entry : menu)
        if (auto* item = std::get_if<MenuEntry::Item>(&entry.value); item && item->title.startsWith("Kaamera eraldi failina"))
            item->action();
    EXPECT_TRUE(settings.cameraSeparateFile());
    EXPECT_EQ(cameraChanges, before) << "the separate file calls nothing else";
}

}  // namespace
}  // namespace korvanto
