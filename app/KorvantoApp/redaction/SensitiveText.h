#pragma once
// The sensitive-text finder: e-mail addresses, long numbers (account, card, personal-code and phone
// numbers) and the rest of a line that begins with a word introducing a password, code or key, found by
// text recognition on a picture or on up to 40 frames of a video, boxed on the frame and merged over
// consecutive frames into at most 12 suggestions with a time span.
//
// Stateless: every operation may run on any thread; the four patterns are compiled once (ICU, thread-safe
// first use) and only read afterwards. `scan` blocks for the whole search (about half a second a frame
// per engine; the frames' recognitions run side by side on the pool's engines) and calls its two
// functions on its own thread. Found text is secret: it is kept in memory only, never logged.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/CaptureOptions.h"
#include "platform/media/Thumbnail.h"
#include "platform/ocr/TextRecognizer.h"

namespace korvanto {

enum class SensitiveKind { email, number, keyword };
inline constexpr SensitiveKind allSensitiveKinds[] = {SensitiveKind::email, SensitiveKind::number,
                                                      SensitiveKind::keyword};
std::string_view sensitiveKindName(SensitiveKind kind);  // "email", "number", "keyword"
std::optional<SensitiveKind> sensitiveKindFromName(std::string_view name);

// One piece of sensitive text on screen. `rect` is normalised to the frame (top-left origin, y down);
// `start` and `end` in seconds (a picture's hit: 0 and the largest finite double).
struct SensitiveHit {
    std::string id;  // a new UUID for every hit found
    SensitiveKind kind = SensitiveKind::email;
    std::string text;  // as recognized (UTF-8)
    Rect rect;
    double start = 0;
    double end = 0;

    bool operator==(const SensitiveHit&) const = default;
};

struct SensitiveText {
    static constexpr int maxSuggestions = 12;
    static constexpr double maxAreaFraction = 0.25;
    static constexpr int maxFrames = 40;
    // How far apart, in sampling steps, two sightings in one place may be and still be one suggestion.
    // Other text there joins only the next sample (1.5 steps). The same text also joins across up to two
    // samples where recognition missed it (3 steps): one or two misses must not leave a secret readable
    // between two sightings, while a text shown again much later is a suggestion of its own, so the
    // stretch between is not hidden for nothing.
    static constexpr double nextSampleSteps = 1.5;
    static constexpr double sameTextSteps = 3;

    // The patterns, in ICU's syntax (compiled without options).
    static constexpr std::u16string_view email = u"[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}";
    static constexpr std::u16string_view iban = u"\\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]){11,30}\\b";
    static constexpr std::u16string_view digits = u"(?<![0-9])[0-9](?:[ \\-]?[0-9]){7,}(?![0-9])";
    static constexpr std::u16string_view keyword =
        u"(?i)\\b(password|passwd|passcode|pwd|parool|salasõna|pin|token|api[ _\\-]?key|secret|otp|cvv|cvc|isikukood)\\b";

    struct Match {
        std::size_t start = 0;   // UTF-16 units
        std::size_t length = 0;
        SensitiveKind kind = SensitiveKind::email;
        bool operator==(const Match&) const = default;
    };
    struct Found {
        std::vector<SensitiveHit> kept;  // at most `maxSuggestions`
        int more = 0;                    // further hits, not kept
        // Those further hits, in the same order (a video's merged ones; a picture's as found): the editor
        // offers only `kept`, a count of everything found reads both.
        std::vector<SensitiveHit> left;
    };
    struct Instants {
        std::vector<double> times;
        double step = 1;
    };

    // Searches a picture or a video. `cancelled` is asked before each frame (never for a picture); a
    // cancelled search returns what it found so far. `progress` gets fractions 0…1 (not for an unreadable
    // file). Every failure (unreadable file, no duration, no recognizer) gives no hits; `recognizerFailed`
    // is then set when no text-recognition engine could be made at all.
    static Found scan(const std::filesystem::path& file, bool isPicture, const std::function<bool()>& cancelled,
                      const std::function<void(double)>& progress, ocr::RecognizerPool& recognizers,
                      bool* recognizerFailed = nullptr);

    // The hits on one decoded picture (`time` absent: a picture's span); none on any failure.
    static std::vector<SensitiveHit> find(ocr::TextRecognizer& recognizer, const media::RgbaImage& image,
                                          std::optional<double> time);
    // The hits of recognized lines of a picture whose width / height is `aspect`.
    static std::vector<SensitiveHit> hits(const std::vector<ocr::RecognizedLine>& lines, double aspect,
                                          std::optional<double> time);
    // The sensitive ranges of one line of text, sorted by their start.
    static std::vector<Match> matches(std::u16string_view text);
    // Merges the hits of the sampled frames (see the algorithm in the .cpp) and keeps the first 12.
    static Found merge(std::vector<SensitiveHit> hits, double step, double duration);
    // The sampling instants of a video of `duration` seconds and their step.
    static Instants instants(double duration);
};

}  // namespace korvanto
