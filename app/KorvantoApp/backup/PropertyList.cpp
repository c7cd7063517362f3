#include "app/KorvantoApp/backup/PropertyList.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace korvanto::plist {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kBase64[(v >> 18) & 63], out += kBase64[(v >> 12) & 63], out += kBase64[(v >> 6) & 63],
            out += kBase64[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += kBase64[(v >> 18) & 63], out += kBase64[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += kBase64[(v >> 18) & 63], out += kBase64[(v >> 12) & 63], out += kBase64[(v >> 6) & 63], out += '=';
    }
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding) return std::nullopt;
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Whether the text is valid UTF-8 made only of characters XML 1.0 may carry.
bool xmlText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) length = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, cp = c & 0x07;
        else return false;
        if (i + std::size_t(length) > s.size()) return false;
        for (int k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)) ||
            (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += std::size_t(length);
    }
    return true;
}

void appendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

std::string isoDate(DefaultsValue::Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

std::optional<DefaultsValue::Date> parseIsoDate(std::string_view s) {
    // yyyy-mm-ddThh:mm:ssZ
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, v);
        if (ec != std::errc() || end != s.data() + at + n) return std::nullopt;
        return v;
    };
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2), se = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(unsigned(*mo)),
                                          std::chrono::day(unsigned(*d))};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*se);
}

bool writeValue(std::string& out, const DefaultsValue& value, int depth, WriteError& error) {
    const std::string indent(std::size_t(depth), '\t');
    switch (value.kind()) {
        case DefaultsValue::Kind::boolean:
            out += indent + (*value.get<bool>() ? "<true/>\n" : "<false/>\n");
            return true;
        case DefaultsValue::Kind::integer:
            out += indent + "<integer>" + std::to_string(*value.get<std::int64_t>()) + "</integer>\n";
            return true;
        case DefaultsValue::Kind::real: {
            const double v = *value.get<double>();
            if (!std::isfinite(v)) {
                error = WriteError::nonFiniteNumber;
                return false;
            }
            char text[64];
            auto [end, ec] = std::to_chars(text, text + sizeof text, v);
            std::string number(text, end);
            out += indent + "<real>" + number + "</real>\n";
            return true;
        }
        case DefaultsValue::Kind::text: {
            const std::string& s = *value.get<std::string>();
            if (!xmlText(s)) {
                error = WriteError::invalidText;
                return false;
            }
            out += indent + "<string>";
            appendEscaped(out, s);
            out += "</string>\n";
            return true;
        }
        case DefaultsValue::Kind::data:
            out += indent + "<data>" + base64(value.get<DefaultsData>()->bytes) + "</data>\n";
            return true;
        case DefaultsValue::Kind::date:
            out += indent + "<date>" + isoDate(*value.get<DefaultsValue::Date>()) + "</date>\n";
            return true;
        case DefaultsValue::Kind::list: {
            const auto& list = *value.get<DefaultsValue::List>();
            if (list.empty()) {
                out += indent + "<array/>\n";
                return true;
            }
            out += indent + "<array>\n";
            for (const auto& item : list)
                if (!writeValue(out, item, depth + 1, error)) return false;
            out += indent + "</array>\n";
            return true;
        }
        case DefaultsValue::Kind::dictionary: {
            const auto& dict = *value.get<DefaultsValue::Dictionary>();
            if (dict.empty()) {
                out += indent + "<dict/>\n";
                return true;
            }
            out += indent + "<dict>\n";
            for (const auto& [key, item] : dict) {
                if (!xmlText(key)) {
                    error = WriteError::invalidText;
                    return false;
                }
                out += indent + "\t<key>";
                appendEscaped(out, key);
                out += "</key>\n";
                if (!writeValue(out, item, depth + 1, error)) return false;
            }
            out += indent + "</dict>\n";
            return true;
        }
    }
    return false;
}

// A small reader of the property-list subset of XML.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<DefaultsValue> document() {
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        skipMisc();
        if (lookingAt("<?xml")) {
            const std::size_t end = s_.find("?>", pos_);
            if (end == std::string_view::npos) return fail("unterminated XML declaration");
            pos_ = end + 2;
        }
        skipMisc();
        if (lookingAt("<!DOCTYPE")) {
            // The plist document type names an external DTD that is never fetched; an internal subset
            // ("[" … "]") could declare entities and is refused.
            const std::size_t end = s_.find('>', pos_);
            if (end == std::string_view::npos) return fail("unterminated document type");
            if (s_.substr(pos_, end - pos_).find('[') != std::string_view::npos)
                return fail("a document type with declarations is not accepted");
            pos_ = end + 1;
        }
        skipMisc();
        if (!lookingAt("<plist")) return fail("no plist element");
        Tag plist = tag();
        if (!ok_) return std::nullopt;
        std::optional<DefaultsValue> value;
        if (!plist.selfClosing) {
            skipMisc();
            value = element(0);
            if (!value) return std::nullopt;
            skipMisc();
            if (!closing("plist")) return fail("plist element not closed");
        }
        skipMisc();
        if (pos_ != s_.size()) return fail("content after the plist element");
        if (!value) return fail("empty plist");
        return value;
    }

    std::string error;

private:
    struct Tag {
        std::string name;
        bool selfClosing = false;
    };

    std::nullopt_t fail(std::string why) {
        if (ok_) error = std::move(why);
        ok_ = false;
        return std::nullopt;
    }
    bool lookingAt(std::string_view what) const { return s_.substr(pos_).starts_with(what); }

    // White space and comments.
    void skipMisc() {
        for (;;) {
            while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
            if (lookingAt("<!--")) {
                const std::size_t end = s_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) {
                    fail("unterminated comment");
                    pos_ = s_.size();
                    return;
                }
                pos_ = end + 3;
                continue;
            }
            return;
        }
    }

    // An opening tag at pos_ ("<name attr='…'>" or "<name/>"); attributes are skipped.
    Tag tag() {
        Tag t;
        if (pos_ >= s_.size() || s_[pos_] != '<') {
            fail("expected an element");
            return t;
        }
        ++pos_;
        while (pos_ < s_.size() && ((s_[pos_] >= 'a' && s_[pos_] <= 'z') || (s_[pos_] >= 'A' && s_[pos_] <= 'Z')))
            t.name += s_[pos_++];
        char quote = 0;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                t.selfClosing = pos_ > 0 && s_[pos_ - 1] == '/';
                ++pos_;
                return t;
            } else if (c == '<') {
                break;
            }
            ++pos_;
        }
        fail("unterminated tag");
        return t;
    }

    bool closing(std::string_view name) {
        const std::string want = "</" + std::string(name);
        if (!lookingAt(want)) return false;
        pos_ += want.size();
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
        if (pos_ >= s_.size() || s_[pos_] != '>') return false;
        ++pos_;
        return true;
    }

    // Character data up to the closing tag of `name`, with references and CDATA sections resolved.
    std::optional<std::string> text(std::string_view name) {
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (lookingAt("<![CDATA[")) {
                const std::size_t end = s_.find("]]>", pos_ + 9);
                if (end == std::string_view::npos) return fail("unterminated CDATA");
                out.append(s_.substr(pos_ + 9, end - pos_ - 9));
                pos_ = end + 3;
            } else if (lookingAt("<!--")) {
                const std::size_t end = s_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return fail("unterminated comment");
                pos_ = end + 3;
            } else if (c == '<') {
                if (!closing(name)) return fail("unexpected markup in " + std::string(name));
                if (!xmlText(out)) return fail("invalid text");
                return out;
            } else if (c == '&') {
                const std::size_t end = s_.find(';', pos_);
                if (end == std::string_view::npos || end - pos_ > 12) return fail("bad reference");
                const std::string_view ref = s_.substr(pos_ + 1, end - pos_ - 1);
                if (ref == "lt") out += '<';
                else if (ref == "gt") out += '>';
                else if (ref == "amp") out += '&';
                else if (ref == "quot") out += '"';
                else if (ref == "apos") out += '\'';
                else if (ref.starts_with('#')) {
                    std::uint32_t cp = 0;
                    const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
                    const std::string_view digits = ref.substr(hex ? 2 : 1);
                    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || cp == 0 ||
                        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        return fail("bad character reference");
                    if (cp < 0x80) out += char(cp);
                    else if (cp < 0x800) out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
                    else if (cp < 0x10000)
                        out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
                    else
                        out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)),
                            out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
                } else {
                    return fail("unknown entity");
                }
                pos_ = end + 1;
            } else {
                out += c;
                ++pos_;
            }
        }
        return fail("unterminated " + std::string(name));
    }

    std::optional<DefaultsValue> element(int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        const Tag t = tag();
        if (!ok_) return std::nullopt;
        const std::string& n = t.name;
        if (n == "true" || n == "false") {
            if (!t.selfClosing && !closing(n)) return fail("bad " + n);
            return DefaultsValue(n == "true");
        }
        if (n == "dict") {
            DefaultsValue::Dictionary dict;
            if (t.selfClosing) return DefaultsValue(std::move(dict));
            for (;;) {
                skipMisc();
                if (closing("dict")) return DefaultsValue(std::move(dict));
                const Tag key = tag();
                if (!ok_) return std::nullopt;
                if (key.name != "key") return fail("a dictionary entry without a key");
                std::string keyText;
                if (!key.selfClosing) {
                    auto k = text("key");
                    if (!k) return std::nullopt;
                    keyText = std::move(*k);
                }
                skipMisc();
                auto item = element(depth + 1);
                if (!item) return std::nullopt;
                dict.insert_or_assign(std::move(keyText), std::move(*item));
            }
        }
        if (n == "array") {
            DefaultsValue::List list;
            if (t.selfClosing) return DefaultsValue(std::move(list));
            for (;;) {
                skipMisc();
                if (closing("array")) return DefaultsValue(std::move(list));
                auto item = element(depth + 1);
                if (!item) return std::nullopt;
                list.push_back(std::move(*item));
            }
        }
        std::string content;
        if (!t.selfClosing) {
            auto c = text(n);
            if (!c) return std::nullopt;
            content = std::move(*c);
        }
        if (n == "string") return DefaultsValue(std::move(content));
        if (n == "integer") {
            std::int64_t v = 0;
            std::string_view digits = content;
            while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\n' || digits.front() == '\t')) digits.remove_prefix(1);
            while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\n' || digits.back() == '\t')) digits.remove_suffix(1);
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return fail("bad integer");
            return DefaultsValue(v);
        }
        if (n == "real") {
            double v = 0;
            auto [p, ec] = std::from_chars(content.data(), content.data() + content.size(), v);
            if (content.empty() || ec != std::errc() || p != content.data() + content.size() || !std::isfinite(v))
                return fail("bad real");
            return DefaultsValue(v);
        }
        if (n == "date") {
            auto d = parseIsoDate(content);
            if (!d) return fail("bad date");
            return DefaultsValue(*d);
        }
        if (n == "data") {
            auto bytes = unbase64(content);
            if (!bytes) return fail("bad data");
            return DefaultsValue(DefaultsData{std::move(*bytes)});
        }
        return fail("unknown element " + n);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<std::string> write(const DefaultsValue& value, WriteError* error) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    WriteError failure = WriteError::none;
    if (!writeValue(out, value, 0, failure)) {
        if (error) *error = failure;
        return std::nullopt;
    }
    out += "</plist>\n";
    if (error) *error = WriteError::none;
    return out;
}

std::optional<DefaultsValue> read(std::string_view text, std::string* error) {
    if (text.size() > kMaxBytes) {
        if (error) *error = "larger than a property list may be";
        return std::nullopt;
    }
    Reader reader(text);
    auto value = reader.document();
    if (!value && error) *error = reader.error.empty() ? "not a property list" : reader.error;
    return value;
}

}  // namespace korvanto::plist
