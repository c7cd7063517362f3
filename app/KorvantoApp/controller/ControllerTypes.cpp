#include "app/KorvantoApp/controller/ControllerTypes.h"

#include <cstdio>
#include <random>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

std::string_view phaseName(const Phase& phase) {
    switch (phase.kind) {
        case Phase::Kind::idle: return "idle";
        case Phase::Kind::countdown: return "countdown";
        case Phase::Kind::starting: return "starting";
        case Phase::Kind::recording: return "recording";
        case Phase::Kind::paused: return "paused";
        case Phase::Kind::stopping: return "stopping";
        case Phase::Kind::done: return "done";
    }
    return "idle";
}

MicChoice MicChoice::fromStored(std::string_view stored) {
    if (stored == "auto" || stored.empty()) return automatic();
    if (stored == "none") return none();
    return device(std::string(stored));
}

std::string MicChoice::stored() const {
    switch (kind) {
        case Kind::automatic: return "auto";
        case Kind::device: return uid;
        case Kind::none: return "none";
    }
    return "auto";
}

std::string SetupError::description() const {
    switch (kind) {
        case Kind::noArea: return L("Vali enne ala: vajuta „Vali ala“ ja lohista ekraanil.");
        case Kind::noWindow: return L("Vali enne aken, mida salvestada.");
        case Kind::noCamera: return L("Kaamera salvestamiseks vali realt Kaamera seade.");
        case Kind::noAudioSource:
            return L("Ainult heli salvestamiseks lülita sisse mikrofon või Maci heli (või käivita valitud rakendus).");
        case Kind::noDisplay: return L("Ekraani ei leitud.");
        case Kind::takeSourceUnchosen: return L("Vali lisakaardil, mida salvestada (Pilt…), või eemalda kaart.");
    }
    return {};
}

std::string newUUID() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(a >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace korvanto
