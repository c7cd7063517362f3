#include "core/repair/ForeignRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace korvanto::ForeignRepair {

namespace {

std::string decimal(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace

std::string byteCountText(std::int64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < 1000 * 1000) return decimal(std::round(value / 1e3), 0) + " KB";
    if (bytes < 1000 * 1000 * 1000) return decimal(value / 1e6, 1) + " MB";
    return decimal(value / 1e9, 2) + " GB";
}

std::string Failure::description() const {
    switch (kind) {
        case Kind::noSpace:
            return "Kettal pole ruumi: päästmiseks on vaja umbes " + byteCountText(needed) + " vaba ruumi.";
        case Kind::writeFailed: return "Päästetud faili kirjutamine ebaõnnestus (" + detail + ").";
        case Kind::verifyFailed: return "Päästetud fail ei läbinud kontrolli (" + detail + "), seda ei jäetud alles.";
        case Kind::notMediaFile: return "See ei ole MP4/MOV-video – seda ei saa siin parandada.";
        case Kind::hasIndex:
            return "Failil on sisukord olemas, viga on mujal – seda tüüpi viga ei oska Lumbrevix parandada.";
        case Kind::noMedia: return "Failis ei ole salvestatud pilti ega heli – päästa ei ole midagi.";
        case Kind::unsupportedCodec:
            return "Failist ei leidnud H.264- ega HEVC-pilti – seda vormingut Lumbrevix ei päästa.";
        case Kind::needsReference: return "Parandamiseks on vaja sama rakenduse tervet salvestust näidiseks.";
        case Kind::referenceMismatch:
            return "Näidisfail ei sobi: selle video on tehtud teise rakenduse või teiste seadetega. Vali sama "
                   "rakendusega tehtud salvestus.";
        case Kind::notFound: return "Faili ei leitud – kontrolli nime ja kausta.";
        case Kind::isFolder: return "See on kaust, mitte videofail – vali kaustast üks video.";
        case Kind::danglingLink: return "See on link, mis ei osuta ühelegi failile – faili, kuhu see viitas, enam ei ole.";
        case Kind::unreadable: return "Faili ei saa lugeda: " + std::string(std::strerror(systemError)) + ".";
    }
    return {};
}

std::optional<Failure> inputProblem(const std::filesystem::path& file) {
    struct stat own {};
    if (::lstat(file.c_str(), &own) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Failure{Failure::Kind::notFound};
        return Failure{.kind = Failure::Kind::unreadable, .systemError = errno};
    }
    struct stat target = own;
    if (S_ISLNK(own.st_mode) && ::stat(file.c_str(), &target) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return Failure{Failure::Kind::danglingLink};
        return Failure{.kind = Failure::Kind::unreadable, .systemError = errno};
    }
    if (S_ISDIR(target.st_mode)) return Failure{Failure::Kind::isFolder};
    // A pipe or a device would be read forever or block: only plain files are movies here.
    if (!S_ISREG(target.st_mode)) return Failure{Failure::Kind::notMediaFile};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failure{.kind = Failure::Kind::unreadable, .systemError = errno};
    ::close(fd);
    return std::nullopt;
}

std::string Outcome::clock(double seconds) {
    const long long whole = std::llround(seconds);  // halves away from zero
    char text[64];
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
    return text;
}

std::string Outcome::summary() const {
    std::string text = "Päästetud: " + output.filename().string() + " – pilt " + clock(seconds);
    if (audioTracksDelivered >= 1) {
        text += ", heli " + clock(audioSeconds);
        if (audioMixed) text += " (" + std::to_string(audioTracksDelivered) + " heliallikat ühendatud üheks rajaks)";
    } else if (audioTracksFound >= 1) {
        text += ", heli ei õnnestunud taastada (ainult pilt)";
    } else if (!reference) {
        text += ", heli taastamiseks on vaja sama rakenduse tervet salvestust (praegu ainult pilt)";
    } else if (unreadShare > 0.02) {
        text += ", osa failist (tõenäoliselt heli) jäi lugemata – ainult pilt";
    } else {
        text += ", heli failis ei olnud";
    }
    text += ".";
    if (droppedFrames > 0) text += " " + std::to_string(droppedFrames) + " loetamatut kaadrit jäeti välja.";
    if (syncUncertain && audioTracksDelivered >= 1) text += " Heli ja pilt ei pruugi kahjustatud kohtade järel täpselt kokku sobida.";
    text += " Originaal on puutumata.";
    return text;
}

const std::vector<std::string> rescuedSuffixes = {"(päästetud)", "(rescued)"};

bool isRescuedName(std::string_view name) {
    for (const auto& mark : rescuedSuffixes)
        if (name.find(mark) != std::string_view::npos) return true;
    return false;
}

std::filesystem::path outputURL(const std::filesystem::path& damaged, const std::string& suffix,
                                const std::string& extension) {
    const auto folder = damaged.parent_path();
    const std::string base = damaged.stem().string() + " " + suffix;
    std::error_code error;
    auto candidate = folder / (base + "." + extension);
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n)
        candidate = folder / (base + " " + std::to_string(n) + "." + extension);
    return candidate;
}

std::optional<std::int64_t> freeBytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::int64_t spaceNeeded(std::int64_t mediaBytes) {
    return static_cast<std::int64_t>(static_cast<double>(mediaBytes) * 2.2) + 50'000'000;
}

}  // namespace korvanto::ForeignRepair
