#include "core/session/SessionBusy.h"

#include <map>
#include <mutex>
#include <string>

namespace korvanto::SessionBusy {
namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, int> counts;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::string keyOf(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(dir, error);
    if (error) absolute = dir;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error) canonical = absolute;
    std::string key = canonical.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

void begin(const std::filesystem::path& dir) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    ++r.counts[keyOf(dir)];
}

void end(const std::filesystem::path& dir) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.counts.find(keyOf(dir));
    if (found == r.counts.end()) return;
    if (--found->second <= 0) r.counts.erase(found);
}

bool contains(const std::filesystem::path& dir) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.counts.count(keyOf(dir)) > 0;
}

}  // namespace korvanto::SessionBusy
