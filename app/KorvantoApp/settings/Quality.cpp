#include "app/KorvantoApp/settings/Quality.h"

#include <cmath>

#include "app/KorvantoApp/text/Localizer.h"
#include "core/session/JsonText.h"
#include "platform/system/VolumeSpace.h"

namespace korvanto {

std::string label(Quality quality) {
    switch (quality) {
        case Quality::tiny: return L("Väikseim fail");
        case Quality::small: return L("Väike fail");
        case Quality::normal: return L("Tavaline");
        case Quality::high: return L("Kõrge");
    }
    return {};
}

double bitsPerPixel(Quality quality) {
    switch (quality) {
        case Quality::tiny: return 0.012;
        case Quality::small: return 0.035;
        case Quality::normal: return 0.07;
        case Quality::high: return 0.12;
    }
    return 0.07;
}

std::int64_t bitrateFloor(Quality quality) {
    switch (quality) {
        case Quality::tiny: return 600'000;
        case Quality::small: return 1'000'000;
        case Quality::normal: return 2'000'000;
        case Quality::high: return 3'000'000;
    }
    return 2'000'000;
}

std::int64_t videoBitrate(Quality quality, std::int64_t width, std::int64_t height, std::int64_t fps) {
    const std::int64_t pixels = width * height * fps;
    const auto rate = static_cast<std::int64_t>(static_cast<double>(pixels) * bitsPerPixel(quality));
    return std::max(rate, bitrateFloor(quality));
}

std::int64_t SizeEstimate::bytes(double seconds, std::int64_t videoBitrate, bool audio) {
    const std::int64_t rate = videoBitrate + (audio ? mixedAudioBitrate : 0);
    const double perSecond = static_cast<double>(rate) * 1.01 * 0.125;
    return static_cast<std::int64_t>(seconds * perSecond);
}

std::string SizeEstimate::text(std::int64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1'000'000.0;
    if (mb < 1000) return std::to_string(std::llround(mb)) + " MB";
    return Localizer::decimal(mb / 1000.0, 1) + " GB";
}

std::int64_t DiskGuard::needed(std::int64_t estimate, bool separateTracks) {
    const double factor = separateTracks ? SizeEstimate::assemblyFactorWithTracks : SizeEstimate::assemblyFactor;
    return static_cast<std::int64_t>(static_cast<double>(estimate) * factor);
}

std::string DiskGuard::durationText(double seconds) {
    const auto s = static_cast<std::int64_t>(seconds);
    if (s < 3600) return std::to_string(s / 60) + " min";
    const std::int64_t hours = s / 3600;
    const std::int64_t rest = s % 3600;
    if (rest < 60) return std::to_string(hours) + " h";
    return std::to_string(hours) + " h " + std::to_string(rest / 60) + " min";
}

std::string DiskGuard::preStartWarning(std::int64_t estimate, double seconds, const std::vector<Volume>& volumes,
                                       bool separateTracks) {
    // Below the stop limit a recording does not start at all: that is what the warning says then, not
    // that it would stop by itself there.
    // The free space shows cut down to its tenth of a GB, so that it never reads as the limit itself.
    for (const auto& volume : volumes)
        if (volume.holdsParts && volume.free < stopBelow) {
            const std::int64_t shown = volume.free < 1'000'000'000 ? volume.free : volume.free / 100'000'000 * 100'000'000;
            return Lf("Salvestust ei saa alustada: „%1$@“ on vaba %2$@, aga salvestamiseks peab vaba ruumi olema vähemalt "
                      "%3$@. Vabasta kettal ruumi.",
                      volume.name, SizeEstimate::text(shown), SizeEstimate::text(stopBelow));
        }
    const std::int64_t need = needed(estimate, separateTracks);
    std::vector<const Volume*> shortVolumes;
    for (const auto& volume : volumes) {
        if (volume.free < need) shortVolumes.push_back(&volume);
    }
    if (shortVolumes.empty()) return {};
    std::string phrases;
    bool anyParts = false;
    bool anyFinishedOnly = false;
    for (const Volume* volume : shortVolumes) {
        if (!phrases.empty()) phrases += ", ";
        phrases += Lf("„%1$@“ on vaba %2$@", volume->name, SizeEstimate::text(volume->free));
        (volume->holdsParts ? anyParts : anyFinishedOnly) = true;
    }
    std::string message = Lf(
        "Ruumi võib jääda väheks: %1$@ salvestus vajab lõpetamisel kuni %2$@ (salvestuse tükid ja valmis fail "
        "on siis korraga kettal), aga %3$@.",
        durationText(seconds), SizeEstimate::text(need), phrases);
    if (anyParts) {
        message += " " + Lf("Salvestus peatub ise ja salvestab kõik, kui vaba ruumi jääb alla %@.",
                            SizeEstimate::text(stopBelow));
    }
    if (anyFinishedOnly) {
        message += " " + L("Kui valmis fail salvestuste kausta ei mahu, jääb salvestus alles ja selle saab "
                           "hiljem kokku panna (Salvestused → Paranda).");
    }
    return message;
}

std::vector<DiskGuard::Volume> DiskGuard::volumes(const std::string& sessionsRoot, const std::string& saveFolder) {
    std::vector<Volume> result;
    auto parts = volumeSpace(sessionsRoot);
    auto finished = volumeSpace(saveFolder);
    if (parts) result.push_back({parts->mountPoint.string(), parts->freeBytes, true});
    if (finished && (!parts || finished->device != parts->device)) {
        result.push_back({finished->mountPoint.string(), finished->freeBytes, false});
    }
    return result;
}

}  // namespace korvanto
