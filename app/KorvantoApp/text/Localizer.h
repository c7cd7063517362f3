#pragma once
// The localization layer: the shared UI-language state, the string catalog, and the entry points through
// which every user text is obtained (`L`, `Lf`, `LT`, `LText`), with the placeholder filler, decimal
// numbers per language and the joining of name lists.
//
// User texts are written in the code as Estonian sentences that are also the catalog's keys. The UI
// languages are "et" (the source, shown without a catalog), "en" and "es" (with a Latin-American variant).
// Any thread may request texts; the localizer guards its state with one lock and tells its observers of
// a change on the main thread (see `setMainThreadHooks`), never while holding the lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvanto {

// Marks a literal as a catalog key that is looked up later (kept in a table, passed to `L` at display
// time). The catalog test finds keys by these markers and by the literals given to L, Lf and LT.
constexpr const char* LK(const char* key) { return key; }

// A localizable text, rendered in the UI language of the moment it is shown, so a text made before a
// language switch shows in the new language. Immutable; may be passed between threads.
class LText {
public:
    // One argument of a placeholder: a text fixed when the LText was made, or a nested LText rendered
    // together with its parent.
    class Arg {
    public:
        static Arg raw(std::string text);
        static Arg text(LText value);

        bool isRaw() const { return value_.index() == 0; }
        std::string rendered() const;
        bool operator==(const Arg& other) const;
        std::size_t hash() const;

    private:
        std::variant<std::string, std::shared_ptr<const LText>> value_;
    };

    using Token = std::array<std::uint64_t, 2>;

    explicit LText(std::string key, std::vector<Arg> args = {});
    // A text produced by `render` each time it is shown; every call makes a value with a fresh token, so
    // two deferred texts are equal only when one is a copy of the other.
    static LText deferred(std::function<std::string()> render);

    const std::string& key() const { return key_; }
    const std::vector<Arg>& args() const { return args_; }
    const std::optional<Token>& token() const { return token_; }

    // The rendered text: the render function's result; else the key's translation, filled with the
    // rendered arguments when there are any (without arguments "%%" stays as written).
    std::string text() const;

    // Key, arguments and token are compared and hashed; the render function never.
    bool operator==(const LText& other) const;
    std::size_t hash() const;

private:
    std::string key_;
    std::vector<Arg> args_;
    std::function<std::string()> render_;
    std::optional<Token> token_;
};

namespace localization_detail {

// The plain description of a value, independent of the UI language: integers without grouping, real
// numbers with a full stop (a whole real keeps ".0"), truth values as "true"/"false".
std::string describeReal(double value);

template <class T>
LText::Arg toArg(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, LText>) {
        return LText::Arg::text(std::forward<T>(value));
    } else if constexpr (std::is_same_v<V, LText::Arg>) {
        return std::forward<T>(value);
    } else if constexpr (std::is_same_v<V, bool>) {
        return LText::Arg::raw(value ? "true" : "false");
    } else if constexpr (std::is_integral_v<V>) {
        return LText::Arg::raw(std::to_string(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        return LText::Arg::raw(describeReal(static_cast<double>(value)));
    } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
        return LText::Arg::raw(value.string());
    } else {
        static_assert(std::is_convertible_v<T, std::string_view>, "no plain description for this type");
        return LText::Arg::raw(std::string(std::string_view(value)));
    }
}

}  // namespace localization_detail

class Localizer {
public:
    // One catalog entry. `context` is carried for translators and never used at run time.
    struct Entry {
        std::string key;
        std::string en;
        std::optional<std::string> es;
        std::optional<std::string> es_419;
        std::string context;
        // The Estonian text shown in place of the key, where the key keeps words that do not fit this
        // desktop (the keys are the original Estonian texts and stay as they are).
        std::optional<std::string> et = std::nullopt;
    };

    static constexpr std::string_view source = "et";
    static constexpr std::array<std::string_view, 3> available = {"et", "en", "es"};
    static const std::set<std::string, std::less<>>& latinAmericanRegions();

    // The process-wide localizer, made on first use (thread-safe) with language "et", no catalog, and the
    // Latin-American flag from the system's preferred languages and region.
    static Localizer& shared();

    explicit Localizer(bool latinAmericanSpanish);
    Localizer(const Localizer&) = delete;
    Localizer& operator=(const Localizer&) = delete;

    std::string language() const;
    // "en_GB" for English, "es_ES" for Spanish (also the Latin-American variant), "et_EE" otherwise.
    std::string locale() const;
    bool latinAmericanSpanish() const;

    // Switches the UI language; a code outside `available` means "et". Nothing happens for the current
    // language; otherwise observers are told (on the main thread) before the new code takes effect.
    // Call it from the main thread: from another thread it waits for the main thread.
    void setLanguage(std::string_view code);

    // The key's translation in the current language: "et" gives the key; "es" tries the Latin-American
    // table (when flagged), then "es", then "en"; other languages their own table; a miss gives the key.
    // A hit passes through `rebrand`.
    std::string lookup(std::string_view key) const;

    // Installs "strings.json" from the program's folder; when that is missing or unreadable, the file
    // named by the environment variable "KORVANTO_STRINGS". False when neither was installed (the
    // tables keep what they held).
    bool loadBundledCatalog();
    // The same with the bundled catalog at `bundled` (a program whose resources lie elsewhere).
    bool loadCatalogFrom(const std::filesystem::path& bundled);
    // Reads and installs one catalog file; an unreadable file is logged and leaves the tables as they were.
    bool loadCatalogFile(const std::filesystem::path& file);
    // Replaces the whole catalog by these entries (blank translations are left out). Announces the change
    // afterwards when called on the main thread.
    void load(const std::vector<Entry>& entries);

    // Observers are told before a language change and after a catalog load, on the main thread.
    using ObserverId = std::uint64_t;
    ObserverId addObserver(std::function<void()> observer);
    void removeObserver(ObserverId id);

    // How to recognise the main thread and run a function there while the caller waits (the shell
    // installs its event loop's). Until then the main thread is the one that made this localizer, and a
    // change announced from another thread runs on the calling thread.
    void setMainThreadHooks(std::function<bool()> isMainThread,
                            std::function<void(const std::function<void()>&)> runOnMainBlocking);

    // Fills "%@" (sequential), "%n$@" (numbered from 1) and "%%"; a missing argument gives an empty text,
    // any other "%" is copied. Arguments are already texts.
    static std::string format(std::string_view templateText, const std::vector<std::string>& args);
    // Fixed-point with `digits` fraction digits as C's printf rounds; a comma unless the shared
    // localizer's language is "en".
    static std::string decimal(double value, int digits);
    // The first Spanish identifier's own region decides; without one, the system region does.
    static bool prefersLatinAmericanSpanish(const std::vector<std::string>& preferredLanguages,
                                            const std::optional<std::string>& region);
    // Every "Korvanto" replaced by the product's name.
    static std::string rebrand(std::string text);
    // Parses the catalog format; nullopt when it is not an array of entries with every required member.
    static std::optional<std::vector<Entry>> parseCatalog(std::string_view text);
    // "strings.json" in the folder of the running program.
    static std::filesystem::path bundledCatalogPath();

private:
    using Table = std::map<std::string, std::string, std::less<>>;

    void announce();
    bool onMainThread() const;

    mutable std::mutex lock_;
    std::string language_ = "et";
    std::map<std::string, Table, std::less<>> tables_;
    bool latinAmericanSpanish_ = false;

    mutable std::mutex observersLock_;
    std::vector<std::pair<ObserverId, std::function<void()>>> observers_;
    ObserverId nextObserver_ = 1;
    std::thread::id creator_ = std::this_thread::get_id();
    std::function<bool()> isMainThread_;
    std::function<void(const std::function<void()>&)> runOnMainBlocking_;
};

// The translation of `key` in the current UI language, without placeholder processing.
std::string L(std::string_view key);

// The translation of `key` with its placeholders filled by the plain descriptions of `args` (also with
// no arguments: "%%" becomes "%").
template <class... A>
std::string Lf(std::string_view key, A&&... args) {
    std::vector<std::string> texts;
    (texts.push_back(localization_detail::toArg(std::forward<A>(args)).rendered()), ...);
    return Localizer::format(Localizer::shared().lookup(key), texts);
}

// A localizable text of `key`; LText arguments stay localizable, others are described now.
template <class... A>
LText LT(std::string key, A&&... args) {
    std::vector<LText::Arg> list;
    (list.push_back(localization_detail::toArg(std::forward<A>(args))), ...);
    return LText(std::move(key), std::move(list));
}

// Joining lists of names with the word for "and" of a language.
struct TextList {
    TextList() = delete;
    // "a", "a and b", "a, b and c" (no comma before the conjunction): "and" for "en", `spanishAnd`
    // of the last item for "es", "ja" otherwise.
    static std::string join(const std::vector<std::string>& items, std::string_view language);
    // "e" before a word that sounds like "i" ("i…", "í…", "hi…", "hí…"), except "hia/hie/hio/hiu…"; else "y".
    static std::string spanishAnd(std::string_view nextWord);
};

}  // namespace korvanto

template <>
struct std::hash<korvanto::LText> {
    std::size_t operator()(const korvanto::LText& value) const { return value.hash(); }
};
