// Value types and picture composition of the screen source, without an X server.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/screen/ScreenSource.h"
#include "platform/screen/ScreenTypes.h"
#include "platform/screen/x11/FrameComposer.h"
#include "platform/screen/x11/PixelConversion.h"
#include "platform/screen/x11/X11Connection.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

std::uint32_t pixelAt(const VideoFrame& f, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, f.planes[0].data() + std::size_t(y) * f.strides[0] + std::size_t(x) * 4, 4);
    return v;
}

// A 128-byte EDID block with the given identity and descriptor bytes at 54.
std::string edidBlock(std::uint16_t vendorBE, std::uint16_t product, std::uint32_t serial, std::string_view nameBytes) {
    std::string b(128, '\0');
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    b[8] = char(vendorBE >> 8), b[9] = char(vendorBE & 0xFF);
    b[10] = char(product & 0xFF), b[11] = char(product >> 8);
    for (int i = 0; i < 4; ++i) b[12 + i] = char((serial >> (8 * i)) & 0xFF);
    // The first descriptor is a timing (non-zero pixel clock), the second the monitor name.
    b[54] = 0x01;
    b[72 + 3] = char(0xFC);
    std::string name(nameBytes.substr(0, 13));
    name.resize(13, ' ');
    std::memcpy(b.data() + 72 + 5, name.data(), 13);
    return b;
}

TEST(Edid, IdentityAndMonitorName) {
    // "DEL" = 0x10AC; the name ends at the line feed and is cut to its printable bytes.
    const auto id = parseEdid(edidBlock(0x10AC, 0xA0C4, 0x3433574C, "DELL U2415\n  "));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vendor, 0x10ACu);
    EXPECT_EQ(id->product, 0xA0C4u);
    EXPECT_EQ(id->serial, 0x3433574Cu);
    EXPECT_EQ(id->monitorName, "DELL U2415");

    // Control characters and bytes outside ASCII from a broken monitor are dropped, never passed on.
    const auto odd = parseEdid(edidBlock(1, 2, 0, std::string("A\x01\xC3\x28" "B\x7F") + "\n"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->monitorName, "A(B");

    std::string noName = edidBlock(1, 2, 3, "X");
    noName[72 + 3] = char(0xFF);  // a serial-text descriptor instead
    EXPECT_EQ(parseEdid(noName)->monitorName, "");

    EXPECT_FALSE(parseEdid(edidBlock(1, 2, 3, "X").substr(0, 127)));
    std::string badHeader = edidBlock(1, 2, 3, "X");
    badHeader[0] = 1;
    EXPECT_FALSE(parseEdid(badHeader));
}

TEST(Edid, BuiltInConnectors) {
    for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "DSI-1"}) EXPECT_TRUE(isBuiltInConnector(name)) << name;
    for (const char* name : {"HDMI-1", "DP-1", "VGA-0", "", "screen"}) EXPECT_FALSE(isBuiltInConnector(name)) << name;
}

TEST(TickPlan, ALateTickKeepsTheLatestGridPointAndSkipsOnlyTheOnesBefore) {
    // A period of 30 (half a period 15); `ready` is when the next tick may run at the soonest.
    struct Case {
        const char* what;
        std::int64_t tick, ready;
        TickPlan plan;
    };
    const Case cases[] = {
        {"on time", 0, 15, {1, 0}},
        {"the next grid point passed by half a period", 0, 45, {1, 0}},
        // A stall of more than a period: that grid point is still taken, late, instead of being lost.
        {"the next grid point passed by more than half a period", 0, 50, {1, 0}},
        {"up to the one after it", 0, 59, {1, 0}},
        {"two grid points passed: the latest is taken", 0, 65, {2, 1}},
        {"four passed", 3, 230, {7, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(planNextTick(c.tick, c.ready, 30), c.plan) << c.what;
}

TEST(ScreenRect, IntersectionAndContainment) {
    const ScreenRect a{0, 0, 100, 50};
    EXPECT_EQ(a.intersection({50, 25, 100, 100}), (ScreenRect{50, 25, 50, 25}));
    EXPECT_FALSE(a.intersects({100, 0, 10, 10}));  // touching edges
    EXPECT_FALSE(a.intersects({10, 10, 0, 5}));    // empty
    EXPECT_TRUE(a.intersection({200, 200, 5, 5}).isEmpty());
    EXPECT_TRUE(a.contains(0, 0));
    EXPECT_FALSE(a.contains(100, 10));
    // Edges far out do not overflow.
    EXPECT_EQ((ScreenRect{2'000'000'000, 0, 2'000'000'000, 1}).intersection({0, 0, 2'100'000'000, 1}),
              (ScreenRect{2'000'000'000, 0, 100'000'000, 1}));
}

TEST(ScreenText, Latin1IsConverted) { EXPECT_EQ(x11::latin1ToUtf8("S\xF5na"), "Sõna"); }

TEST(FrameComposer, PlacementStretchesNearSizesAndLetterboxesOthers) {
    struct Case {
        int sw, sh, ow, oh;
        ScreenRect place;
    } cases[] = {
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {1001, 501, 1000, 500, {0, 0, 1000, 500}},
        {400, 400, 800, 400, {200, 0, 400, 400}},
        {800, 200, 400, 400, {0, 150, 400, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(fitPlacement(c.sw, c.sh, c.ow, c.oh), c.place) << c.sw << "x" << c.sh;
}

TEST(FrameComposer, CopiesOpaqueScalesIntoPlaceAndBlendsTheCursor) {
    // A 4 × 2 source whose top byte is junk, as the X server hands it out.
    std::vector<std::uint32_t> source(8, 0x00112233u);
    source[1] = 0x7F445566u;
    FrameComposer same(4, 2);
    auto copied = same.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 16, 4, 2);
    ASSERT_EQ(copied->width, 4);
    EXPECT_EQ(pixelAt(*copied, 0, 0), 0xFF112233u);
    EXPECT_EQ(pixelAt(*copied, 1, 0), 0xFF445566u);

    // A square source into a wide output: centred, black at the sides.
    std::vector<std::uint32_t> square(16 * 16, 0x0000FF00u);
    FrameComposer wide(64, 16);
    auto boxed = wide.compose(reinterpret_cast<const std::uint8_t*>(square.data()), 64, 16, 16);
    EXPECT_EQ(pixelAt(*boxed, 32, 8), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(*boxed, 2, 8), 0xFF000000u);
    EXPECT_EQ(pixelAt(*boxed, 61, 8), 0xFF000000u);

    // A pointer: opaque white, half-transparent premultiplied black, transparent.
    CursorImage cursor{3, 1, {0xFFFFFFFFu, 0x80000000u, 0x00000000u}};
    auto frame = same.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 16, 4, 2);
    same.drawCursor(*frame, cursor, 1, 1, 4, 2);
    EXPECT_EQ(pixelAt(*frame, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(*frame, 2, 1), 0xFF081119u);  // 0x11, 0x22, 0x33 × 127/255, rounded
    EXPECT_EQ(pixelAt(*frame, 3, 1), 0xFF112233u);
    same.drawCursor(*frame, cursor, -10, -10, 4, 2);  // wholly outside: nothing happens
}

// YUV frames are converted straight from the source (on several threads when asked) into video-range
// BT.709; a letterboxed picture is black around; the pointer is drawn into the source and taken out again.
TEST(FrameComposer, ConvertsToYuvInPlaceAndDrawsThePointerWithoutKeepingIt) {
    struct Colour {
        std::uint32_t bgrx;
        int y, u, v;
    };
    // BT.709, video range: Y = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B), and so on.
    const Colour colours[] = {{0x00FF0000u, 63, 102, 240}, {0x0000FF00u, 173, 42, 26}, {0x000000FFu, 32, 240, 118},
                              {0x00FFFFFFu, 235, 128, 128}, {0x7F000000u, 16, 128, 128}};
    for (int threads : {1, 3}) {
        for (const auto& c : colours) {
            SCOPED_TRACE(::testing::Message() << std::hex << c.bgrx << " threads " << threads);
            std::vector<std::uint32_t> source(64 * 32, c.bgrx);
            FrameComposer composer(64, 32, PixelFormat::yuv420p, threads);
            auto frame = composer.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 256, 64, 32);
            ASSERT_EQ(frame->format, PixelFormat::yuv420p);
            ASSERT_EQ(frame->planes.size(), 3u);
            EXPECT_NEAR(frame->planes[0][32 * 16 + 10], c.y, 2);
            EXPECT_NEAR(frame->planes[1][16 * 8 + 5], c.u, 2);
            EXPECT_NEAR(frame->planes[2][16 * 8 + 5], c.v, 2);
        }
    }
    // A square red source in a wide output: black (16, 128, 128) at the sides.
    std::vector<std::uint32_t> square(16 * 16, 0x00FF0000u);
    FrameComposer wide(64, 16, PixelFormat::yuv420p, 2);
    auto boxed = wide.compose(reinterpret_cast<const std::uint8_t*>(square.data()), 64, 16, 16);
    EXPECT_NEAR(boxed->planes[0][8 * 64 + 32], 63, 2);
    EXPECT_EQ(boxed->planes[0][8 * 64 + 2], 16);
    EXPECT_EQ(boxed->planes[2][4 * 32 + 1], 128);

    // An opaque white pointer over a black picture: white in the frame, and the source as it was after.
    std::vector<std::uint32_t> black(16 * 16, 0x00000000u);
    const std::vector<std::uint32_t> before = black;
    CursorImage pointer{4, 4, std::vector<std::uint32_t>(16, 0xFFFFFFFFu)};
    FrameComposer composer(16, 16, PixelFormat::yuv420p);
    auto* bytes = reinterpret_cast<std::uint8_t*>(black.data());
    composer.drawCursorIntoSource(bytes, 64, 16, 16, pointer, 6, 6);
    auto frame = composer.compose(bytes, 64, 16, 16);
    composer.restoreUnderCursor(bytes, 64);
    EXPECT_EQ(black, before);
    EXPECT_EQ(frame->planes[0][7 * 16 + 7], 235);
    EXPECT_EQ(frame->planes[0][1 * 16 + 1], 16);
    // Partly outside the picture: cut off, and still restored.
    composer.drawCursorIntoSource(bytes, 64, 16, 16, pointer, 14, -2);
    composer.restoreUnderCursor(bytes, 64);
    EXPECT_EQ(black, before);
}

// A picture with every channel changing across it and rows wider than the picture, converted by us and
// by ffmpeg's own BT.709 video-range conversion: the same planes, within rounding and the chroma filter.
TEST(FrameComposer, ConvertsAPictureLikeFfmpeg) {
    constexpr int width = 64, height = 32, stride = width * 4 + 32;
    std::vector<std::uint8_t> source(std::size_t(stride) * height, 0xAB);  // the padding must not show
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = source.data() + std::size_t(y) * stride + std::size_t(x) * 4;
            p[0] = std::uint8_t(x * 4);               // blue rises to the right
            p[1] = std::uint8_t(y * 8);               // green downwards
            p[2] = std::uint8_t(255 - (x + y) * 2);   // red falls along the diagonal
            p[3] = std::uint8_t(x * 7);               // the undefined top byte
        }
    testing::TempDir dir;
    {
        std::ofstream raw(dir / "in.bgr0", std::ios::binary);
        for (int y = 0; y < height; ++y)
            raw.write(reinterpret_cast<const char*>(source.data()) + std::size_t(y) * stride, width * 4);
    }
    const auto ran = testing::runCommand({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", "64x32", "-i",
                                          (dir / "in.bgr0").string(), "-vf",
                                          "scale=out_color_matrix=bt709:out_range=tv:flags=bilinear+accurate_rnd",
                                          "-pix_fmt", "yuv420p", "-f", "rawvideo", (dir / "out.yuv").string()});
    ASSERT_EQ(ran.exitCode, 0) << ran.errors;
    std::ifstream in(dir / "out.yuv", std::ios::binary);
    const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(theirs.size(), std::size_t(width * height * 3 / 2));

    std::vector<std::uint8_t> ours(theirs.size());
    std::uint8_t* y = ours.data();
    std::uint8_t* u = y + width * height;
    std::uint8_t* v = u + width * height / 4;
    convertBgrxToYuv420(source.data(), stride, width, height, y, width, u, width / 2, v, width / 2);
    int lumaOff = 0, chromaOff = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        int& off = i < std::size_t(width * height) ? lumaOff : chromaOff;
        off = std::max(off, std::abs(int(ours[i]) - int(theirs[i])));
    }
    EXPECT_LE(lumaOff, 1);
    EXPECT_LE(chromaOff, 2);

    // Split over threads in bands of row pairs (uneven ones here), the composer's frame holds the same
    // planes as the conversion of the whole picture at once.
    for (int threads : {1, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        FrameComposer composer(width, height, PixelFormat::yuv420p, threads);
        auto frame = composer.compose(source.data(), stride, width, height);
        const std::uint8_t* planes[3] = {y, u, v};
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
            const auto& plane = frame->planes[std::size_t(p)];
            const int planeStride = frame->strides[std::size_t(p)];
            for (int row = 0; row < h; ++row)
                ASSERT_TRUE(std::equal(planes[p] + row * w, planes[p] + (row + 1) * w,
                                       plane.begin() + std::ptrdiff_t{row} * planeStride))
                    << "plane " << p << " row " << row;
        }
    }
}

TEST(FrameComposer, ReusesFramesItsConsumersLetGo) {
    std::vector<std::uint32_t> source(4, 0);
    FrameComposer composer(2, 2);
    const VideoFrame* first = nullptr;
    {
        auto f = composer.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 8, 2, 2);
        first = f.get();
    }
    auto again = composer.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 8, 2, 2);
    EXPECT_EQ(again.get(), first);
    auto other = composer.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 8, 2, 2);
    EXPECT_NE(other.get(), first);
}

// While a consumer's backlog grows, the pool's thread makes frames ahead of the picture that takes one,
// up to the backlog told; a backlog's frames come back for reuse, beyond it they are let go.
TEST(FrameComposer, MakesFramesAheadWhileABacklogGrowsAndKeepsTheBacklog) {
    std::vector<std::uint32_t> source(4, 0);
    FrameComposer composer(2, 2);
    auto compose = [&] { return composer.compose(reinterpret_cast<const std::uint8_t*>(source.data()), 8, 2, 2); };
    // Waits, without a time bound that matters, for the pool's thread to have `count` frames ready.
    auto readyReaches = [&](std::size_t count) {
        return testing::eventually([&] { return composer.framesReady() >= count; }, std::chrono::seconds(10));
    };
    EXPECT_EQ(composer.framesReady(), 0u);
    composer.keepFramesAhead(3, 12);
    ASSERT_TRUE(readyReaches(3));
    std::vector<std::shared_ptr<VideoFrame>> held;
    for (int i = 0; i < 6; ++i) held.push_back(compose());
    ASSERT_TRUE(readyReaches(3));  // made again behind the backlog
    for (int i = 0; i < 12; ++i) held.push_back(compose());  // beyond the backlog: made in place
    std::sort(held.begin(), held.end());
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end());
    held.clear();
    EXPECT_EQ(composer.framesReady(), 12u);
}

}  // namespace
}  // namespace korvanto
