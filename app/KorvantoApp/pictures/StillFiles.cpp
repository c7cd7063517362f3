#include "app/KorvantoApp/pictures/StillFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "platform/system/Files.h"

namespace korvanto::StillFiles {

namespace {

namespace fs = std::filesystem;

// Highest number tried after a clash before giving up (a folder full of equal names).
constexpr int kMaxNumber = 100000;

struct Temp {
    fs::path path;
    Saved::Failure failure = Saved::Failure::none;
    int error = 0;
};

// A hidden, synced temporary file in `folder` holding `bytes`.
Temp writeTemp(const fs::path& folder, const std::string& forName, std::span<const std::uint8_t> bytes) {
    std::string pattern = (folder / ("." + forName + ".partial-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return {{}, Saved::Failure::create, errno};
    Temp temp{pattern};
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (!error) error = writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (error) {
        ::unlink(temp.path.c_str());
        return {{}, Saved::Failure::write, error};
    }
    return temp;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string numbered(std::string_view name, int number, std::string_view ext) {
    std::string file(name);
    if (number > 1) file += " " + std::to_string(number);
    file += ".";
    file += ext;
    return file;
}

// The number in a name that `AppSettings::freeURL` gave ("name 3.ext" → 3; "name.ext" → 1).
int numberOf(const fs::path& guess, std::string_view name, std::string_view ext) {
    const std::string file = guess.filename().string();
    const std::string prefix = std::string(name) + " ", suffix = "." + std::string(ext);
    if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 1;
    }
    const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || number > kMaxNumber) return 1;
        number = number * 10 + (c - '0');
    }
    return number >= 2 ? number : 1;
}

}  // namespace

Saved saveNew(const fs::path& folder, std::string_view name, std::string_view ext,
              std::span<const std::uint8_t> bytes) {
    const fs::path guess = AppSettings::freeURL(folder, name, ext);
    return saveFrom(folder, name, ext, bytes, numberOf(guess, name, ext));
}

Saved saveFrom(const fs::path& folder, std::string_view name, std::string_view ext,
               std::span<const std::uint8_t> bytes, int firstNumber) {
    Temp temp = writeTemp(folder, numbered(name, firstNumber, ext), bytes);
    if (temp.failure != Saved::Failure::none) return {{}, temp.failure, temp.error};
    for (int number = std::max(firstNumber, 1); number < kMaxNumber; ++number) {
        const fs::path target = folder / numbered(name, number, ext);
        const int error = moveNoReplace(temp.path, target);
        if (error == 0) {
            syncFolder(folder);
            return {target, Saved::Failure::none, 0};
        }
        if (error != EEXIST) {
            ::unlink(temp.path.c_str());
            return {{}, Saved::Failure::write, error};
        }
    }
    ::unlink(temp.path.c_str());
    return {{}, Saved::Failure::write, EEXIST};
}

Saved saveAs(const fs::path& destination, std::span<const std::uint8_t> bytes) {
    const fs::path folder = destination.parent_path();
    Temp temp = writeTemp(folder, destination.filename().string(), bytes);
    if (temp.failure != Saved::Failure::none) return {{}, temp.failure, temp.error};
    const int error = moveNoReplace(temp.path, destination);
    if (error != 0) {
        ::unlink(temp.path.c_str());
        return {{}, Saved::Failure::write, error};
    }
    syncFolder(folder);
    return {destination, Saved::Failure::none, 0};
}

}  // namespace korvanto::StillFiles
