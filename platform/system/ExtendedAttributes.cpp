#include "platform/system/ExtendedAttributes.h"

#include <linux/limits.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace korvanto {

int setExtendedAttribute(const std::filesystem::path& file, const std::string& name, std::string_view value) {
    if (::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) return 0;
    return errno;
}

std::optional<std::string> extendedAttribute(const std::filesystem::path& file, const std::string& name,
                                             std::size_t maxBytes) {
    // getxattr refuses (ERANGE) a value longer than maxBytes; the spare zero byte keeps the buffer a C string.
    maxBytes = std::min<std::size_t>(maxBytes, XATTR_SIZE_MAX);
    std::vector<char> buffer(maxBytes + 1, 0);
    ssize_t length = ::getxattr(file.c_str(), name.c_str(), buffer.data(), maxBytes);
    if (length <= 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

int removeExtendedAttribute(const std::filesystem::path& file, const std::string& name) {
    if (::removexattr(file.c_str(), name.c_str()) == 0) return 0;
    return errno;
}

}  // namespace korvanto
