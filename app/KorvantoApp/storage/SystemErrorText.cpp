#include "app/KorvantoApp/storage/SystemErrorText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <regex>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "core/session/JsonText.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

// The microphone reasons the core writes; listed here so the catalog carries their translations.
[[maybe_unused]] constexpr const char* kMicReasons[] = {
    LK("USB-mikrofon või -peakomplekt"),
    LK("sisseehitatud mikrofon"),
    LK("Bluetooth-mikrofon"),
    LK("virtuaalne seade, automaatselt ei valita"),
    LK("muu sisend"),
    LK("virtuaalne seade (nime järgi), automaatselt ei valita"),
    LK("süsteemi vaikesisend"),
    LK("sama Bluetooth-seade on ka väljund: mikrofoni kasutamine viib heli kõnekvaliteedile"),
    LK("täielik vaikus (vaigistatud või katki)"),
    LK("ei avanenud"),
};

constexpr std::string_view kPeakPrefix = "annab signaali (tipp ";
constexpr std::string_view kPeakSuffix = " dB)";

const char* const kNoScreenPermission =
    "Ekraani salvestamise luba puudub: luba ekraanile ligipääs töölaua seadetes (Settings → Privacy → Screen "
    "Sharing) või käivita rakendus graafilises seansis.";

std::string generalStartText() {
    return Lf("Salvestus ei käivitunud: macOS-i ekraanisalvestuses tekkis viga. Proovi uuesti; kui see kordub, "
              "taaskäivita %@.",
              Product::name);
}

const char* const kWindowGoneAtStart =
    "Valitud akent ei saanud salvestada: see suleti, peideti või minimeeriti vahepeal. Too aken ette (või vali "
    "uus aken) ja vajuta uuesti Salvesta.";
const char* const kWindowGoneWhileRecording =
    "Salvestatav aken suleti või peideti. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.";

bool isWindowCode(std::int64_t code) { return code == -3815 || code == -3813 || code == -3806; }

// FFmpeg's tag-built error codes (libavutil/error.h: AVERROR = -MKTAG(...)).
constexpr int tag(int a, int b, int c, int d) { return -(a | (b << 8) | (c << 16) | (static_cast<unsigned>(d) << 24)); }
constexpr int kAvInvalidData = tag('I', 'N', 'D', 'A');
constexpr int kAvEof = tag('E', 'O', 'F', ' ');
constexpr int kAvDecoderNotFound = tag(0xF8, 'D', 'E', 'C');
constexpr int kAvEncoderNotFound = tag(0xF8, 'E', 'N', 'C');
constexpr int kAvDemuxerNotFound = tag(0xF8, 'D', 'E', 'M');
constexpr int kAvMuxerNotFound = tag(0xF8, 'M', 'U', 'X');
constexpr int kAvStreamNotFound = tag(0xF8, 'S', 'T', 'R');
constexpr int kAvPatchWelcome = tag('P', 'A', 'W', 'E');

}  // namespace

std::string CoreText::captureError(const CaptureError& error) {
    switch (error.kind) {
        case CaptureError::Kind::noScreenPermission: return L(kNoScreenPermission);
        case CaptureError::Kind::noDisplay: return L("Ekraani ei leitud.");
        case CaptureError::Kind::alreadyRunning: return L("Salvestus juba käib.");
        case CaptureError::Kind::screenLockedOrAsleep:
            return L("Ekraan on lukus või magab. Ava ekraanilukk ja proovi uuesti.");
        case CaptureError::Kind::noWindow: return L("Valitud akent ei leitud. See võib olla suletud või minimeeritud.");
        case CaptureError::Kind::areaTooSmall: return L("Valitud ala on liiga väike (vähemalt 4 × 4 punkti).");
        case CaptureError::Kind::captureFailed: break;
    }
    return Lf("Ekraani salvestamist ei saanud alustada: %@", error.detail);
}

std::string CoreText::byteCount(std::int64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes < 1000) return std::to_string(bytes) + " B";
    if (bytes < 1000 * 1000) return formatC("%lld", static_cast<long long>(std::llround(value / 1e3))) + " KB";
    if (bytes < 1000 * 1000 * 1000) return Localizer::decimal(value / 1e6, 1) + " MB";
    return Localizer::decimal(value / 1e9, 2) + " GB";
}

std::string CoreText::repairFailure(const ForeignRepair::Failure& failure) {
    using Kind = ForeignRepair::Failure::Kind;
    switch (failure.kind) {
        case Kind::noSpace:
            return Lf("Kettal pole ruumi: päästmiseks on vaja umbes %@ vaba ruumi.", byteCount(failure.needed));
        case Kind::writeFailed: return Lf("Päästetud faili kirjutamine ebaõnnestus (%@).", failure.detail);
        case Kind::verifyFailed:
            return Lf("Päästetud fail ei läbinud kontrolli (%@), seda ei jäetud alles.", failure.detail);
        case Kind::notMediaFile: return L("See ei ole MP4/MOV-video – seda ei saa siin parandada.");
        case Kind::hasIndex:
            return Lf("Failil on sisukord olemas, viga on mujal – seda tüüpi viga ei oska %@ parandada.", Product::name);
        case Kind::noMedia: return L("Failis ei ole salvestatud pilti ega heli – päästa ei ole midagi.");
        case Kind::unsupportedCodec:
            return Lf("Failist ei leidnud H.264- ega HEVC-pilti – seda vormingut %@ ei päästa.", Product::name);
        case Kind::needsReference: return L("Parandamiseks on vaja sama rakenduse tervet salvestust näidiseks.");
        case Kind::referenceMismatch:
            return L("Näidisfail ei sobi: selle video on tehtud teise rakenduse või teiste seadetega. Vali sama "
                     "rakendusega tehtud salvestus.");
        case Kind::notFound: return L("Faili ei leitud – kontrolli nime ja kausta.");
        case Kind::isFolder: return L("See on kaust, mitte videofail – vali kaustast üks video.");
        case Kind::danglingLink: return L("See on link, mis ei osuta ühelegi failile – faili, kuhu see viitas, enam ei ole.");
        case Kind::unreadable: return Lf("Faili ei saa lugeda: %@.", SystemErrorText::errnoText(failure.systemError));
    }
    return {};
}

std::string CoreText::repairSummary(const ForeignRepair::Outcome& outcome) {
    std::string text = Lf("Päästetud: %1$@ – pilt %2$@", outcome.output.filename().string(), clock(outcome.seconds));
    if (outcome.audioTracksDelivered >= 1 && outcome.audioMixed) {
        text += Lf(", heli %1$@ (%2$@ heliallikat ühendatud üheks rajaks)", clock(outcome.audioSeconds),
                   outcome.audioTracksDelivered);
    } else if (outcome.audioTracksDelivered >= 1) {
        text += Lf(", heli %@", clock(outcome.audioSeconds));
    } else if (outcome.audioTracksFound >= 1) {
        text += L(", heli ei õnnestunud taastada (ainult pilt)");
    } else if (!outcome.reference) {
        text += L(", heli taastamiseks on vaja sama rakenduse tervet salvestust (praegu ainult pilt)");
    } else if (outcome.unreadShare > 0.02) {
        text += L(", osa failist (tõenäoliselt heli) jäi lugemata – ainult pilt");
    } else {
        text += L(", heli failis ei olnud");
    }
    text += ".";
    if (outcome.droppedFrames >= 1) text += " " + Lf("%@ loetamatut kaadrit jäeti välja.", outcome.droppedFrames);
    if (outcome.syncUncertain && outcome.audioTracksDelivered >= 1) text += " " + L("Heli ja pilt ei pruugi kahjustatud kohtade järel täpselt kokku sobida.");
    text += " " + L("Originaal on puutumata.");
    return text;
}

std::string CoreText::mixDownFailure(const ForeignRepair::MixDownFailure& failure) {
    using Kind = ForeignRepair::MixDownFailure::Kind;
    std::string reason;
    switch (failure.kind) {
        case Kind::unreadable: reason = L("fail pole loetav video"); break;
        case Kind::untimedVideo: reason = L("videoraja piltidel pole aegu"); break;
        case Kind::noVideo: reason = L("videorada puudub"); break;
        case Kind::noSound: reason = L("helirada puudub"); break;
        case Kind::writeFailed: reason = Lf("uut faili ei õnnestunud kirjutada (%@)", failure.writerError); break;
    }
    return Lf("heli kokkusegamine ebaõnnestus: %@", reason);
}

std::string CoreText::readBackError(const ForeignRepair::ReadBackError& error) {
    using Kind = ForeignRepair::ReadBackError::Kind;
    switch (error.kind) {
        case Kind::noDuration: return L("kestus puudub");
        case Kind::noVideoTrack: return L("videorada puudub");
        case Kind::decoding: break;
    }
    return SystemErrorText::mediaErrorText(error.code);
}

std::string CoreText::micReason(std::string_view reason) {
    if (reason.size() >= kPeakPrefix.size() + kPeakSuffix.size() && reason.starts_with(kPeakPrefix) &&
        reason.ends_with(kPeakSuffix)) {
        std::string_view number = reason.substr(kPeakPrefix.size(), reason.size() - kPeakPrefix.size() - kPeakSuffix.size());
        return Lf("annab signaali (tipp %@ dB)", number);
    }
    return L(reason);
}

std::vector<std::string> CoreText::micReasons(const std::vector<std::string>& reasons) {
    std::vector<std::string> texts;
    texts.reserve(reasons.size());
    for (const auto& reason : reasons) texts.push_back(micReason(reason));
    return texts;
}

std::string CoreText::clock(double seconds) {
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    if (whole < 3600) return formatC("%lld:%02lld", whole / 60, whole % 60);
    return formatC("%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

std::optional<std::pair<std::string, std::int64_t>> SystemErrorText::parse(std::string_view description) {
    static const char* const pattern = R"(([A-Za-z.]*ErrorDomain|NSOSStatusErrorDomain)[\s=]+(?:Code=)?(-?\d+))";
    const std::regex expression(pattern);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(description.begin(), description.end(), match, expression)) return std::nullopt;
    const std::string digits = match[2].str();
    std::int64_t code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::make_pair(match[1].str(), code);
}

std::optional<std::string> SystemErrorText::start(std::string_view description, bool windowMode) {
    auto parsed = parse(description);
    if (!parsed) return std::nullopt;
    const auto& [domain, code] = *parsed;
    if (domain == "SCStreamErrorDomain") {
        if (code == -3821)
            return L("macOS peatas ekraanisalvestuse (ekraan lukustus või kuvar ühendati lahti). Vajuta uuesti "
                     "Salvesta.");
        if (code == -3801) return CoreText::captureError({CaptureError::Kind::noScreenPermission, {}});
        if (isWindowCode(code) && windowMode) return L(kWindowGoneAtStart);
    }
    if (domain == "CoreGraphicsErrorDomain" && windowMode) return L(kWindowGoneAtStart);
    return generalStartText();
}

std::optional<std::string> SystemErrorText::stopped(std::string_view description, bool windowMode) {
    auto parsed = parse(description);
    if (!parsed) return std::nullopt;
    const auto& [domain, code] = *parsed;
    if (windowMode && (domain == "CoreGraphicsErrorDomain" || (domain == "SCStreamErrorDomain" && isWindowCode(code))))
        return L(kWindowGoneWhileRecording);
    return L("macOS katkestas ekraanisalvestuse. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.");
}

std::string SystemErrorText::errnoText(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT: return L("kettal pole piisavalt vaba ruumi");
        case EROFS: return L("kaust on ainult lugemiseks");
        case EACCES:
        case EPERM: return L("puudub luba sinna kirjutada või sealt lugeda");
        case ENOENT: return L("kausta või faili ei leitud");
        case ENOTDIR: return L("tee ühes osas on kausta asemel fail");
        case ELOOP: return L("kaust on link, mis viitab ringiga iseendale");
        case EEXIST: return L("sellise nimega fail on juba olemas");
        case EIO: return L("ketta sisend-väljundviga");
        case EFBIG: return L("fail on selle failisüsteemi jaoks liiga suur");
        case ENAMETOOLONG: return L("faili nimi on liiga pikk");
        case EMFILE:
        case ENFILE: return L("liiga palju avatud faile");
        case ENOMEM: return L("mälu ei jätku");
        case EBUSY: return L("seade või fail on hõivatud");
        case ENODEV:
        case ENXIO: return L("andmekandja pole enam ühendatud");
        default: break;
    }
    // The system's own text is English: the caller's log keeps it.
    return Lf("süsteemi viga %@", error);
}

std::string SystemErrorText::mediaErrorText(int averror) {
    switch (averror) {
        case kAvInvalidData: return L("faili andmed on vigased");
        case kAvEof: return L("fail lõppes ootamatult");
        case kAvDecoderNotFound:
        case kAvEncoderNotFound: return L("vajalikku koodekit pole");
        case kAvDemuxerNotFound:
        case kAvMuxerNotFound: return L("seda failivormingut ei toetata");
        case kAvStreamNotFound: return L("failis pole vajalikku rada");
        case kAvPatchWelcome: return L("faili vormingu seda osa ei toetata");
        default: break;
    }
    // FFmpeg passes the system's errors through as AVERROR(errno) = -errno.
    if (averror < 0 && averror > -4096) return errnoText(-averror);
    return Lf("meediateegi viga %@", averror);
}

}  // namespace korvanto
