// The picture windows on the test display: the toast and the seconds panel by their widgets, the
// clipboard as another X client reads it.
#include "app/KorvantoUI/pictures/PictureWindows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "platform/desktop/FileViewer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

StillPicture picture(int w, int h) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(w, h, PixelFormat::bgra));
    for (std::size_t i = 0; i < frame->planes[0].size(); i += 4) {
        frame->planes[0][i + 1] = 200;  // green
        frame->planes[0][i + 3] = 255;
    }
    return frame;
}

QString text(QWidget* window, const char* name) {
    auto* label = window->findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

TEST(PictureWindows, ToastShowsThePictureItsFileAndActions) {
    REQUIRE_DISPLAY();
    Localizer::shared().setLanguage("et");
    ShotToast toast;
    toast.show(picture(320, 200), "/tmp/Pildid/Kuvatõmmis 2026-12-16 10.00.00.png");
    QPointer<QWidget> first = toast.window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(text(first, "shotToast.title"), "Pilt salvestatud ja kopeeritud");
    EXPECT_EQ(text(first, "shotToast.detail"), "Kuvatõmmis 2026-12-16 10.00.00.png");
    ASSERT_TRUE(first->findChild<QLabel*>("shotToast.thumb"));
    EXPECT_LE(first->findChild<QLabel*>("shotToast.thumb")->pixmap().width(), 96);
    EXPECT_TRUE(first->findChild<QAbstractButton*>("shotToast.open"));
    EXPECT_TRUE(first->findChild<QAbstractButton*>("shotToast.reveal"));
    EXPECT_FALSE(first->testAttribute(Qt::WA_WState_Hidden));
    // In the bottom right corner of the screen, clear of its edge.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first->geometry().right(), free.right() - 16);
    EXPECT_EQ(first->geometry().bottom(), free.bottom() - 16);

    // A new toast replaces the old one at once; an error has no actions and no picture.
    toast.showError("Akent ei leitud.");
    ASSERT_TRUE(testing::processUntil([&] { return first.isNull(); }));
    QWidget* error = toast.window();
    ASSERT_TRUE(error);
    EXPECT_EQ(text(error, "shotToast.title"), "Pilti ei saanud teha");
    EXPECT_EQ(text(error, "shotToast.detail"), "Akent ei leitud.");
    EXPECT_FALSE(error->findChild<QAbstractButton*>("shotToast.open"));
    EXPECT_FALSE(error->findChild<QAbstractButton*>("shotToast.reveal"));
    EXPECT_FALSE(error->findChild<QLabel*>("shotToast.thumb"));

    toast.showSeriesEnd("Pildisari lõppes: 3 pilti (aeg sai täis).", std::filesystem::path("/tmp/Sari"));
    EXPECT_TRUE(toast.window()->findChild<QAbstractButton*>("shotToast.reveal"));
    toast.showSeriesEnd("Pildisari lõppes: 0 pilti (kettal sai ruum otsa).", std::nullopt);
    EXPECT_FALSE(toast.window()->findChild<QAbstractButton*>("shotToast.reveal"));

    // The close button ends it.
    QPointer<QWidget> last = toast.window();
    toast.window()->findChild<QAbstractButton*>("shotToast.close")->click();
    EXPECT_TRUE(testing::processUntil([&] { return last.isNull(); }));
    EXPECT_FALSE(toast.window());
}

TEST(PictureWindows, SecondsPanelUpdatesInPlaceAndCancels) {
    REQUIRE_DISPLAY();
    PictureTimerHUD hud;
    int cancels = 0;
    hud.onCancel = [&] { ++cancels; };
    hud.show(3);
    QWidget* panel = hud.window();
    ASSERT_TRUE(panel);
    EXPECT_EQ(text(panel, "pictureTimer.seconds"), "3");
    const QPoint place = panel->pos();
    hud.show(2);
    EXPECT_EQ(hud.window(), panel);
    EXPECT_EQ(text(panel, "pictureTimer.seconds"), "2");
    EXPECT_EQ(panel->pos(), place);
    panel->findChild<QAbstractButton*>("pictureTimer.cancel")->click();
    EXPECT_EQ(cancels, 1);
    hud.hide();
    hud.hide();
    EXPECT_FALSE(hud.window());
}

// What another client reads from the CLIPBOARD selection as `target`; nullopt when the owner refuses.
std::optional<std::string> readClipboard(xcb_connection_t* c, xcb_window_t window, const char* target) {
    auto atom = [&](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    const xcb_atom_t clipboard = atom("CLIPBOARD"), wanted = atom(target), into = atom("LUMBREVIX_TEST_PASTE");
    xcb_convert_selection(c, window, clipboard, wanted, into, XCB_CURRENT_TIME);
    xcb_flush(c);
    std::optional<std::string> result;
    bool answered = false;
    testing::processUntil([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                answered = true;
                if (notify->property != XCB_NONE) {
                    auto* reply = xcb_get_property_reply(
                        c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
                    if (reply) {
                        const int bytes = xcb_get_property_value_length(reply);
                        const char* data = static_cast<const char*>(xcb_get_property_value(reply));
                        if (wanted == atom("TARGETS")) {
                            std::string names;
                            const auto* atoms = reinterpret_cast<const xcb_atom_t*>(data);
                            for (int i = 0; i < bytes / 4; ++i) {
                                auto* n = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
                                if (n) {
                                    names += std::string(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n)) + "\n";
                                    std::free(n);
                                }
                            }
                            result = names;
                        } else {
                            result = std::string(data, data + bytes);
                        }
                        std::free(reply);
                    }
                }
            }
            std::free(event);
        }
        return answered;
    });
    return result;
}

TEST(PictureWindows, ClipboardOffersThePictureAndItsFileToOtherPrograms) {
    REQUIRE_DISPLAY();
    testing::TempDir dir;
    const auto file = dir / "Kuvatõmmis.png";
    testing::writeText(file, "\x89PNG-bytes");
    PictureClipboard::put(picture(8, 8), file);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto targets = readClipboard(c, window, "TARGETS");
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("image/png\n"), std::string::npos) << *targets;
    EXPECT_NE(targets->find("text/uri-list\n"), std::string::npos) << *targets;
    EXPECT_EQ(readClipboard(c, window, "image/png"), "\x89PNG-bytes");
    const auto uris = readClipboard(c, window, "text/uri-list");
    ASSERT_TRUE(uris);
    EXPECT_EQ(uris->substr(0, uris->find_first_of("\r\n")), FileViewer::fileUri(file));
    xcb_disconnect(c);
}

TEST(PictureWindows, OwnWindowsAreHiddenForAGrabAndComeBack) {
    REQUIRE_DISPLAY();
    QWidget panel, bubble, hidden;
    panel.show();
    bubble.show();
    auto restore = hideOwnWindows([&](QWidget* w) { return w == &bubble; });
    ASSERT_TRUE(restore);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(bubble.isVisible());
    EXPECT_FALSE(hidden.isVisible());
    restore();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(hidden.isVisible());  // it was not shown before
    panel.hide();
    bubble.hide();
    EXPECT_FALSE(hideOwnWindows());  // nothing to hide: nothing to restore
}

// A menu opened while our windows are hidden for a grab (the status menu opened as a series takes its
// picture) stays open when the grab is done, and its keys choose in it; the windows, a tool among them,
// come back once it has closed. Shown again at once, the plain window closed the menu (Qt closes every
// open popup when such a window shows), and the keys typed on it were lost.
TEST(PictureWindows, AMenuOpenedDuringAGrabStaysOpenAndTheWindowsComeBackAfterIt) {
    REQUIRE_DISPLAY();
    QWidget window, tool(nullptr, Qt::Tool);
    window.setGeometry(100, 100, 300, 200);
    tool.setGeometry(500, 100, 200, 100);
    window.show();
    tool.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tool));
    auto restore = hideOwnWindows();
    ASSERT_TRUE(restore);
    ASSERT_FALSE(window.isVisible());

    QMenu menu;
    int chosen = 0;
    menu.addAction("Lõpeta pildisari");
    menu.addAction("Seaded…", [&] { chosen = 2; });
    menu.popup(QPoint(300, 400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    restore();
    EXPECT_TRUE(menu.isVisible()) << "the menu closed when the windows came back";
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(tool.isVisible());
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(chosen, 2) << "the keys typed on the menu were lost";
    EXPECT_FALSE(menu.isVisible());
    EXPECT_TRUE(testing::processUntil([&] { return window.isVisible() && tool.isVisible(); }))
        << "the windows did not come back after the menu";
}

}  // namespace
}  // namespace korvanto
