#include "app/KorvantoApp/text/Localizer.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <random>

#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoApp/text/SystemLocale.h"
#include "app/KorvantoApp/text/TextTools.h"
#include "core/session/JsonText.h"
#include "platform/system/Files.h"
#include <nlohmann/json.hpp>

namespace korvanto {
namespace {

LText::Token freshToken() {
    static thread_local std::mt19937_64 generator{std::random_device{}() ^
                                                  (static_cast<std::uint64_t>(::getpid()) << 32)};
    return {generator(), generator()};
}

void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::string renderArgs(const LText& value) {
    std::vector<std::string> texts;
    texts.reserve(value.args().size());
    for (const auto& arg : value.args()) texts.push_back(arg.rendered());
    return Localizer::format(Localizer::shared().lookup(value.key()), texts);
}

std::optional<std::string> optionalString(const Json& object, const char* name, bool& ok) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

// ---- LText ----

LText::Arg LText::Arg::raw(std::string text) {
    Arg arg;
    arg.value_ = std::move(text);
    return arg;
}

LText::Arg LText::Arg::text(LText value) {
    Arg arg;
    arg.value_ = std::make_shared<const LText>(std::move(value));
    return arg;
}

std::string LText::Arg::rendered() const {
    if (const auto* raw = std::get_if<std::string>(&value_)) return *raw;
    return std::get<std::shared_ptr<const LText>>(value_)->text();
}

bool LText::Arg::operator==(const Arg& other) const {
    if (value_.index() != other.value_.index()) return false;
    if (isRaw()) return std::get<std::string>(value_) == std::get<std::string>(other.value_);
    return *std::get<std::shared_ptr<const LText>>(value_) ==
           *std::get<std::shared_ptr<const LText>>(other.value_);
}

std::size_t LText::Arg::hash() const {
    std::size_t seed = 0;
    if (isRaw()) {
        hashCombine(seed, 0);
        hashCombine(seed, std::hash<std::string>{}(std::get<std::string>(value_)));
    } else {
        hashCombine(seed, 1);
        hashCombine(seed, std::get<std::shared_ptr<const LText>>(value_)->hash());
    }
    return seed;
}

LText::LText(std::string key, std::vector<Arg> args) : key_(std::move(key)), args_(std::move(args)) {}

LText LText::deferred(std::function<std::string()> render) {
    LText value("");
    value.render_ = std::move(render);
    value.token_ = freshToken();
    return value;
}

std::string LText::text() const {
    if (render_) return render_();
    if (args_.empty()) return Localizer::shared().lookup(key_);
    return renderArgs(*this);
}

bool LText::operator==(const LText& other) const {
    return key_ == other.key_ && args_ == other.args_ && token_ == other.token_;
}

std::size_t LText::hash() const {
    std::size_t seed = std::hash<std::string>{}(key_);
    for (const auto& arg : args_) hashCombine(seed, arg.hash());
    hashCombine(seed, token_ ? 1 : 0);
    if (token_) {
        hashCombine(seed, std::hash<std::uint64_t>{}((*token_)[0]));
        hashCombine(seed, std::hash<std::uint64_t>{}((*token_)[1]));
    }
    return seed;
}

std::string localization_detail::describeReal(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return formatC("%g", value);
    std::string text(buffer, end);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": inf and nan stay as written
    return text;
}

// ---- Localizer ----

const std::set<std::string, std::less<>>& Localizer::latinAmericanRegions() {
    static const std::set<std::string, std::less<>> regions = {
        "419", "AR", "BO", "CL", "CO", "CR", "CU", "DO", "EC", "GT", "HN",
        "MX",  "NI", "PA", "PE", "PR", "PY", "SV", "US", "UY", "VE"};
    return regions;
}

Localizer& Localizer::shared() {
    static Localizer instance(prefersLatinAmericanSpanish(systemPreferredLanguages(), systemRegion()));
    return instance;
}

Localizer::Localizer(bool latinAmericanSpanish) : latinAmericanSpanish_(latinAmericanSpanish) {}

std::string Localizer::language() const {
    std::lock_guard guard(lock_);
    return language_;
}

std::string Localizer::locale() const {
    std::lock_guard guard(lock_);
    if (language_ == "en") return "en_GB";
    if (language_ == "es") return "es_ES";
    return "et_EE";
}

bool Localizer::latinAmericanSpanish() const {
    std::lock_guard guard(lock_);
    return latinAmericanSpanish_;
}

void Localizer::setLanguage(std::string_view code) {
    std::string wanted(source);
    for (auto candidate : available) {
        if (candidate == code) wanted = std::string(code);
    }
    {
        std::lock_guard guard(lock_);
        if (language_ == wanted) return;
    }
    if (onMainThread() || !runOnMainBlocking_) {
        announce();
    } else {
        runOnMainBlocking_([this] { announce(); });
    }
    std::lock_guard guard(lock_);
    language_ = wanted;
}

std::string Localizer::lookup(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto find = [&](std::string_view table) -> const std::string* {
        auto t = tables_.find(table);
        if (t == tables_.end()) return nullptr;
        auto hit = t->second.find(key);
        return hit == t->second.end() ? nullptr : &hit->second;
    };
    const std::string* hit = nullptr;
    if (language_ == source) {
        hit = find("et");
        return hit ? *hit : std::string(key);
    }
    if (language_ == "es") {
        if (latinAmericanSpanish_) hit = find("es_419");
        if (!hit) hit = find("es");
        if (!hit) hit = find("en");
    } else {
        hit = find(language_);
    }
    return hit ? rebrand(*hit) : std::string(key);
}

std::filesystem::path Localizer::bundledCatalogPath() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path() / "strings.json";
}

bool Localizer::loadBundledCatalog() { return loadCatalogFrom(bundledCatalogPath()); }

bool Localizer::loadCatalogFrom(const std::filesystem::path& bundled) {
    std::error_code error;
    if (!bundled.empty() && std::filesystem::exists(bundled, error) && loadCatalogFile(bundled)) return true;
    if (const char* variable = std::getenv("KORVANTO_STRINGS")) {
        return loadCatalogFile(variable);
    }
    return false;
}

bool Localizer::loadCatalogFile(const std::filesystem::path& file) {
    std::optional<std::vector<Entry>> entries;
    if (auto bytes = readFile(file, 64u << 20)) entries = parseCatalog(*bytes);
    if (!entries) {
        std::fprintf(stderr, "%s\n",
                     format("%@: string catalog unreadable at %@", {std::string(Product::name), file.string()})
                         .c_str());
        return false;
    }
    load(*entries);
    return true;
}

std::optional<std::vector<Localizer::Entry>> Localizer::parseCatalog(std::string_view text) {
    auto json = parseJson(text);
    if (!json || !json->is_array()) return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(json->size());
    for (const auto& item : *json) {
        if (!item.is_object()) return std::nullopt;
        auto key = jsonString(item, "key");
        auto en = jsonString(item, "en");
        auto context = jsonString(item, "context");
        if (!key || !en || !context) return std::nullopt;
        bool ok = true;
        Entry entry{*key, *en, optionalString(item, "es", ok), optionalString(item, "es_419", ok), *context,
                    optionalString(item, "et", ok)};
        if (!ok) return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

void Localizer::load(const std::vector<Entry>& entries) {
    std::map<std::string, Table, std::less<>> fresh{{"et", {}}, {"en", {}}, {"es", {}}, {"es_419", {}}};
    auto put = [](Table& table, const std::string& key, const std::string& value) {
        if (!text::trim(value, text::Blanks::whitespaceAndLines).empty()) table[key] = value;
    };
    for (const auto& entry : entries) {
        put(fresh["en"], entry.key, entry.en);
        if (entry.es) put(fresh["es"], entry.key, *entry.es);
        if (entry.es_419) put(fresh["es_419"], entry.key, *entry.es_419);
        if (entry.et) put(fresh["et"], entry.key, *entry.et);
    }
    {
        std::lock_guard guard(lock_);
        tables_ = std::move(fresh);
    }
    if (onMainThread()) announce();
}

Localizer::ObserverId Localizer::addObserver(std::function<void()> observer) {
    std::lock_guard guard(observersLock_);
    observers_.emplace_back(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void Localizer::removeObserver(ObserverId id) {
    std::lock_guard guard(observersLock_);
    std::erase_if(observers_, [id](const auto& item) { return item.first == id; });
}

void Localizer::setMainThreadHooks(std::function<bool()> isMainThread,
                                   std::function<void(const std::function<void()>&)> runOnMainBlocking) {
    std::lock_guard guard(observersLock_);
    isMainThread_ = std::move(isMainThread);
    runOnMainBlocking_ = std::move(runOnMainBlocking);
}

bool Localizer::onMainThread() const {
    std::function<bool()> test;
    {
        std::lock_guard guard(observersLock_);
        test = isMainThread_;
    }
    return test ? test() : std::this_thread::get_id() == creator_;
}

void Localizer::announce() {
    std::vector<std::function<void()>> copies;
    {
        std::lock_guard guard(observersLock_);
        for (const auto& item : observers_) copies.push_back(item.second);
    }
    for (const auto& observer : copies) observer();
}

std::string Localizer::format(std::string_view templateText, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(templateText.size());
    std::size_t sequential = 0;
    const std::size_t n = templateText.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = templateText[i];
        if (c != '%' || i + 1 == n) {
            out += c;
            continue;
        }
        const char next = templateText[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (next == '@') {
            if (sequential < args.size()) out += args[sequential];
            ++sequential;
            ++i;
            continue;
        }
        if (next >= '0' && next <= '9') {
            std::size_t j = i + 1;
            while (j < n && templateText[j] >= '0' && templateText[j] <= '9') ++j;
            if (j + 1 < n && templateText[j] == '$' && templateText[j + 1] == '@') {
                std::size_t number = 0;
                auto digits = templateText.substr(i + 1, j - i - 1);
                auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
                if (error == std::errc() && end == digits.data() + digits.size()) {
                    if (number >= 1 && number <= args.size()) out += args[number - 1];
                    i = j + 1;
                    continue;
                }
            }
        }
        out += '%';  // any other "%": copied, and scanning goes on after it
    }
    return out;
}

std::string Localizer::decimal(double value, int digits) {
    std::string text = formatC("%.*f", digits < 0 ? 0 : digits, value);
    if (shared().language() != "en") {
        for (char& c : text) {
            if (c == '.') c = ',';
        }
    }
    return text;
}

bool Localizer::prefersLatinAmericanSpanish(const std::vector<std::string>& preferredLanguages,
                                            const std::optional<std::string>& region) {
    const auto& regions = latinAmericanRegions();
    for (const auto& identifier : preferredLanguages) {
        if (languageCode(identifier) != "es") continue;
        if (auto own = regionCode(identifier)) return regions.contains(*own);
        break;
    }
    return region && regions.contains(*region);
}

std::string Localizer::rebrand(std::string text) {
    if (text.find(Product::legacyDirectName) == std::string::npos) return text;
    return text::replaceAll(std::move(text), Product::legacyDirectName, Product::name);
}

std::string L(std::string_view key) { return Localizer::shared().lookup(key); }

// ---- TextList ----

std::string TextList::join(const std::vector<std::string>& items, std::string_view language) {
    if (items.empty()) return {};
    if (items.size() == 1) return items.front();
    std::string out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    std::string conjunction = language == "en" ? "and" : language == "es" ? spanishAnd(items.back()) : "ja";
    return out + " " + conjunction + " " + items.back();
}

std::string TextList::spanishAnd(std::string_view nextWord) {
    const std::string lower = text::foldCase(nextWord);
    auto startsWith = [&](std::string_view prefix) { return lower.rfind(prefix, 0) == 0; };
    for (auto prefix : {"hia", "hie", "hio", "hiu"}) {
        if (startsWith(prefix)) return "y";
    }
    for (auto prefix : {"i", "í", "hi", "hí"}) {
        if (startsWith(prefix)) return "e";
    }
    return "y";
}

}  // namespace korvanto
