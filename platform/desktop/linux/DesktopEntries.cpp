#include "platform/desktop/DesktopEntries.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/system/XdgFolders.h"
#include "platform/system/Utf8Text.h"

namespace korvanto {
namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of a desktop entry string: "\s", "\n", "\t", "\r" and "\\" unescaped.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char n = value[++i];
        switch (n) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back(' '); break;
            case 't': out.push_back(' '); break;
            case 'r': break;
            case '\\': out.push_back('\\'); break;
            default: out.push_back('\\'), out.push_back(n);
        }
    }
    return out;
}

// The program of an Exec line: the first word that is neither "env" nor an environment assignment
// given to env, quotes removed and "%%" read as "%".
std::string programOf(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            word.push_back(exec[++i]);
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            word.push_back(exec[++i]);
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any || !word.empty()) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
        }
    }
    if (any || !word.empty()) words.push_back(word);
    std::size_t first = 0;
    if (first < words.size() && (words[first] == "env" || words[first].ends_with("/env"))) {
        ++first;
        while (first < words.size() && (words[first].find('=') != std::string::npos || words[first].starts_with("-")))
            ++first;
    }
    if (first >= words.size()) return {};
    return words[first];
}

std::string fileNameOf(const std::string& program) {
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id, std::string_view language) {
    if (text.size() > kMaxDesktopFileBytes) return std::nullopt;
    std::string languageFull(language);
    std::string languageShort = languageFull.substr(0, languageFull.find('_'));
    std::optional<std::string> name, nameShort, nameFull, type, wmClass, exec;
    bool hidden = false, noDisplay = false, inMainGroup = false, sawMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only the first "[Desktop Entry]" group counts; actions and other groups follow it.
            if (sawMainGroup && inMainGroup) break;
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string value = unescaped(trimmed(line.substr(eq + 1)));
        if (key == "Name") name = value;
        else if (!languageShort.empty() && key == "Name[" + languageShort + "]") nameShort = value;
        else if (!languageFull.empty() && languageFull != languageShort && key == "Name[" + languageFull + "]") nameFull = value;
        else if (key == "Type") type = value;
        else if (key == "StartupWMClass") wmClass = value;
        else if (key == "Exec") exec = value;
        else if (key == "Hidden") hidden = value == "true";
        else if (key == "NoDisplay") noDisplay = value == "true";
        if (end == text.size()) break;
    }
    if (!sawMainGroup || hidden || !type || *type != "Application") return std::nullopt;
    const std::optional<std::string>& chosen = nameFull ? nameFull : nameShort ? nameShort : name;
    if (!chosen) return std::nullopt;
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.name = validUtf8(*chosen, ControlCharacters::drop);
    if (entry.name.empty()) return std::nullopt;
    entry.startupWMClass = wmClass ? validUtf8(*wmClass, ControlCharacters::drop) : std::string();
    entry.program = exec ? validUtf8(programOf(*exec), ControlCharacters::drop) : std::string();
    entry.executable = fileNameOf(entry.program);
    entry.noDisplay = noDisplay;
    return entry;
}

std::string desktopLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string v(value);
        v = v.substr(0, v.find_first_of(".@"));
        if (v == "C" || v == "POSIX") return {};
        return v;
    }
    return {};
}

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders{xdgDataHome() / "applications"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view one = list.substr(0, colon);
        if (!one.empty() && one.front() == '/') folders.push_back(std::filesystem::path(one) / "applications");
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return folders;
}

DesktopEntryIndex DesktopEntryIndex::load(const std::vector<std::filesystem::path>& folders, std::string_view language) {
    std::vector<DesktopEntry> entries;
    std::unordered_map<std::string, bool> seen;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it.depth() > 4) it.disable_recursion_pending();
            const auto& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            std::string id = path.lexically_relative(folder).string();
            id.resize(id.size() - std::string_view(".desktop").size());
            for (char& c : id)
                if (c == '/') c = '-';
            if (seen.contains(id)) continue;
            seen[id] = true;  // an earlier folder's entry, even a hidden one, hides later ones
            if (it->file_size(ec) > kMaxDesktopFileBytes || ec) continue;
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (auto entry = parseDesktopEntry(text, id, language)) {
                entry->file = path;
                entries.push_back(std::move(*entry));
            }
        }
    }
    return DesktopEntryIndex(std::move(entries));
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<DesktopEntry> entries) : entries_(std::move(entries)) { buildMaps(); }

void DesktopEntryIndex::buildMaps() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const DesktopEntry& e = entries_[i];
        byId_.try_emplace(e.id, i);
        byIdFolded_.try_emplace(asciiLower(e.id), i);
        if (!e.startupWMClass.empty()) byClass_.try_emplace(asciiLower(e.startupWMClass), i);
        // A program shown in menus wins over a hidden helper entry of the same program.
        if (!e.executable.empty()) {
            auto [it, added] = byExecutable_.try_emplace(e.executable, i);
            if (!added && entries_[it->second].noDisplay && !e.noDisplay) it->second = i;
        }
    }
}

const DesktopEntry* DesktopEntryIndex::byId(std::string_view id) const {
    if (id.empty()) return nullptr;
    if (auto it = byId_.find(std::string(id)); it != byId_.end()) return &entries_[it->second];
    if (auto it = byIdFolded_.find(asciiLower(id)); it != byIdFolded_.end()) return &entries_[it->second];
    return nullptr;
}

const DesktopEntry* DesktopEntryIndex::byWindowClass(std::string_view wmClass) const {
    if (wmClass.empty()) return nullptr;
    auto it = byClass_.find(asciiLower(wmClass));
    return it != byClass_.end() ? &entries_[it->second] : nullptr;
}

const DesktopEntry* DesktopEntryIndex::byExecutable(std::string_view executable) const {
    if (executable.empty()) return nullptr;
    auto it = byExecutable_.find(std::string(executable));
    return it != byExecutable_.end() ? &entries_[it->second] : nullptr;
}

const DesktopEntry* DesktopEntryIndex::find(std::string_view appId, std::string_view wmClass,
                                            std::string_view executable) const {
    if (const auto* e = byId(appId)) return e;
    if (const auto* e = byWindowClass(wmClass)) return e;
    if (const auto* e = byId(wmClass)) return e;
    if (const auto* e = byWindowClass(appId)) return e;
    if (const auto* e = byExecutable(executable)) return e;
    return byExecutable(appId);
}

}  // namespace korvanto
