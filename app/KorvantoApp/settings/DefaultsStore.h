#pragma once
// The per-user defaults store: typed values under string keys, kept in one JSON file per user (or in
// memory), with the reading rules the preferences rely on.
//
// A store object is used from one thread at a time (the main thread for the application's preferences).
// The file store is safe against other processes of the same user writing the same file: each change
// takes an advisory lock, re-reads the file and applies only the changed keys before writing it back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/session/JsonText.h"

namespace korvanto {

// Opaque bytes stored under a key.
struct DefaultsData {
    std::string bytes;
    bool operator==(const DefaultsData&) const = default;
};

// One stored object: a truth value, an integer, a real number, a text, data, a list, a dictionary or a
// date (whole seconds are kept in the file).
class DefaultsValue {
public:
    enum class Kind { boolean, integer, real, text, data, list, dictionary, date };
    using List = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;
    using Date = std::chrono::system_clock::time_point;

    DefaultsValue(bool value) : value_(value) {}
    DefaultsValue(int value) : value_(static_cast<std::int64_t>(value)) {}
    DefaultsValue(std::int64_t value) : value_(value) {}
    DefaultsValue(double value) : value_(value) {}
    DefaultsValue(std::string value) : value_(std::move(value)) {}
    DefaultsValue(const char* value) : value_(std::string(value)) {}
    DefaultsValue(DefaultsData value) : value_(std::move(value)) {}
    DefaultsValue(List value) : value_(std::move(value)) {}
    DefaultsValue(Dictionary value) : value_(std::move(value)) {}
    DefaultsValue(Date value) : value_(value) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // A truth value, an integer or a real number (the kinds the platform keeps as numbers).
    bool isNumber() const { return kind() == Kind::boolean || kind() == Kind::integer || kind() == Kind::real; }
    template <class T>
    const T* get() const { return std::get_if<T>(&value_); }

    bool operator==(const DefaultsValue&) const = default;

    // Conversions of the stored form. Data and dates become {"$data": base64} and {"$date": ISO 8601};
    // a dictionary that could be read as such a tag is wrapped as {"$dict": {...}}. Reading gives nullopt
    // for null and for non-finite numbers.
    Json toJson() const;
    static std::optional<DefaultsValue> fromJson(const Json& json);

private:
    std::variant<bool, std::int64_t, double, std::string, DefaultsData, List, Dictionary, Date> value_;
};

// One change: a value to store, or nullopt to remove the key.
struct DefaultsChange {
    std::string key;
    std::optional<DefaultsValue> value;
};

class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // The object under `key`, or nullopt.
    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    // Every key present, sorted.
    virtual std::vector<std::string> keys() const = 0;
    // Applies the changes in order, as one write. Returns 0 or the errno of a failed write (the values
    // are still held in memory for this process).
    virtual int apply(const std::vector<DefaultsChange>& changes) = 0;
    // Re-reads what other processes stored (nothing to do for a store held in memory).
    virtual void refresh() {}
    // Where a stored file that could not be read was kept when this store began a new one (its own
    // place when it could not be moved); nothing when everything found could be read.
    virtual std::optional<std::filesystem::path> damagedFileKept() const { return std::nullopt; }

    int set(std::string key, DefaultsValue value) { return apply({{std::move(key), std::move(value)}}); }
    int remove(std::string key) { return apply({{std::move(key), std::nullopt}}); }

    // The reading rules of the platform's store:
    // - truth value: a number is true when not zero; a text is true when, trimmed, it is "yes" or "true"
    //   in any letter case or an integer other than 0; anything else (and nothing) is false;
    // - integer: a truth value is 0 or 1; a real number is truncated toward zero (saturating; NaN is 0);
    //   a text is read like C's strtoll after leading blanks, digits only, saturating ("12abc" is 12,
    //   "abc" is 0); anything else is 0;
    // - text: a text as is; an integer in decimal, a truth value as "1" or "0", a real number in its
    //   shortest form; anything else nullopt;
    // - dictionary and list: only their own kind.
    bool boolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<DefaultsValue::Dictionary> dictionary(std::string_view key) const;
    std::optional<DefaultsValue::List> list(std::string_view key) const;
};

// A throw-away store held in memory.
class MemoryDefaultsStore : public DefaultsStore {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override;
    std::vector<std::string> keys() const override;
    int apply(const std::vector<DefaultsChange>& changes) override;

private:
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

// A store kept in one JSON object file, written durably (temporary file, fsync, rename). The advisory
// lock is taken on "<file>.lock" beside it. Whatever stands at the file's place and cannot be read as a
// JSON object (garbage, a file cut short, a folder, a file without read permission, a link to a device)
// is moved aside unchanged as "<file>.bad-<UTC stamp>" before the next write, so it is never silently
// overwritten; `damagedFileKept` then names it.
class FileDefaultsStore : public DefaultsStore {
public:
    // Reads the file (a missing file is an empty store). The folder is created on the first write.
    explicit FileDefaultsStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    std::optional<DefaultsValue> object(std::string_view key) const override;
    std::vector<std::string> keys() const override;
    int apply(const std::vector<DefaultsChange>& changes) override;
    void refresh() override;
    std::optional<std::filesystem::path> damagedFileKept() const override { return damagedKept_; }

private:
    using Values = std::map<std::string, DefaultsValue, std::less<>>;
    enum class ReadResult { ok, missing, damaged };
    ReadResult readInto(Values& values) const;

    std::filesystem::path file_;
    Values values_;
    std::optional<std::filesystem::path> damagedKept_;
};

}  // namespace korvanto
