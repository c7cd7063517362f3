#include "platform/camera/Cameras.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <system_error>

namespace korvanto {
namespace {

// The first line of a small sysfs attribute, without its line end; empty when unreadable.
std::string attribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    if (line.size() > 256) line.resize(256);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// N of "videoN", or -1.
int nodeNumber(const std::string& name) {
    if (name.rfind("video", 0) != 0 || name.size() == 5) return -1;
    int value = -1;
    auto [end, error] = std::from_chars(name.data() + 5, name.data() + name.size(), value);
    return error == std::errc() && end == name.data() + name.size() ? value : -1;
}

}  // namespace

std::vector<CameraDevice> listCameras(const std::filesystem::path& classFolder, const std::filesystem::path& byIdFolder,
                                      const std::filesystem::path& devFolder) {
    std::error_code error;
    // Stable names: /dev/v4l/by-id/<name> → ../../videoN.
    std::map<std::string, std::string> stable;
    for (const auto& entry : std::filesystem::directory_iterator(byIdFolder, error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error) continue;
        const std::string node = target.filename().string();
        auto it = stable.find(node);
        // Several links can name one node: the shortest (then first in order) is kept, so the choice is stable.
        const std::string name = entry.path().filename().string();
        if (it == stable.end() || name.size() < it->second.size() || (name.size() == it->second.size() && name < it->second))
            stable[node] = name;
    }
    std::vector<std::pair<int, CameraDevice>> found;
    for (const auto& entry : std::filesystem::directory_iterator(classFolder, error)) {
        const std::string node = entry.path().filename().string();
        const int number = nodeNumber(node);
        if (number < 0) continue;
        const std::string index = attribute(entry.path() / "index");
        if (!index.empty() && index != "0") continue;
        CameraDevice camera;
        camera.name = attribute(entry.path() / "name");
        if (camera.name.empty()) camera.name = node;
        auto it = stable.find(node);
        camera.uid = it != stable.end() ? it->second : node;
        camera.node = devFolder / node;
        found.emplace_back(number, std::move(camera));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CameraDevice> cameras;
    for (auto& item : found) cameras.push_back(std::move(item.second));
    return cameras;
}

}  // namespace korvanto
