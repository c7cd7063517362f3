#include "app/KorvantoApp/panel/PanelLogic.h"

#include <cmath>
#include <ctime>

#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/TextTools.h"

namespace korvanto {
namespace {

std::tm localParts(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

std::string hoursAndMinutes(std::chrono::system_clock::time_point instant) {
    const std::tm parts = localParts(instant);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
}

}  // namespace

FooterLook footerLook(const FooterInput& in) {
    FooterLook look;
    if (in.countdownLeft) {
        look.control = FooterControl::countdownCancel;
        look.title = Lf("%@…  Tühista", *in.countdownLeft);
        look.identifier = "countdown.cancel";
        return look;
    }
    if (in.photoMode && in.pictureSecondsLeft) {
        look.control = FooterControl::timerCancel;
        look.title = Lf("%@…  Tühista", *in.pictureSecondsLeft);
        look.identifier = "photo.timer.cancel";
        return look;
    }
    if (in.photoMode && in.seriesSet && (in.seriesRunning || in.seriesOn)) {
        look.control = FooterControl::series;
        return look;
    }
    if (in.photoMode) {
        const bool area = in.mode == RecordMode::area;
        look.control = FooterControl::picture;
        look.symbol = area ? "rectangle.dashed" : "camera";
        look.title = area ? L("Vali ala") : L("Pildista");
        look.enabled = in.canRecord && !in.displaysEmpty && !(in.mode == RecordMode::window && !in.windowChosen);
        look.tooltip = area                              ? L("Lohista ala hiirega. Pilt tehakse, kui hiire lahti lased.")
                       : in.mode == RecordMode::window ? L("Pilt valitud aknast")
                                                       : L("Pilt valitud ekraanist");
        look.identifier = "photo";
        look.caption = L("Pilt läheb salvestuste kausta ja lõikelauale");
        return look;
    }
    if (in.mode != RecordMode::area || (in.areaArmed && in.areaUsable)) {
        look.control = FooterControl::record;
        look.title = in.takeSources < 2 ? L("●  Salvesta") : Lf("●  Salvesta %@ faili", in.takeSources);
        look.enabled = in.recordButtonEnabled;
        look.tooltip = in.hotkeyRecord ? Lf("Salvesta (%@)", in.hotkeyRecord->label()) : L("Salvesta");
        look.identifier = "record";
        look.newArea = in.mode == RecordMode::area;
        if (!look.newArea) {
            if (in.recordButtonHint) {
                look.caption = *in.recordButtonHint;
                look.captionIsHint = true;
            } else {
                look.caption = L("Salvestub kettale iga sekund");
                look.captionGreen = true;
            }
        }
        return look;
    }
    look.control = FooterControl::area;
    look.symbol = "rectangle.dashed";
    look.title = L("Vali ala");
    look.enabled = in.canRecord && !in.displaysEmpty;
    look.tooltip = L("Lohista hiirega ala, mida salvestada. Siis tuleb ala ümber raam ja nupp Salvesta.");
    look.identifier = "area.select";
    look.caption = L("Siis tuleb ala ümber raam ja nupp Salvesta");
    return look;
}

std::string micLineText(bool micOff, const std::optional<std::string>& effectiveMicName) {
    if (micOff) return L("Väljas");
    return effectiveMicName.value_or(std::string());
}

std::string protectionLine(bool paused, std::optional<double> diskAge) {
    if (paused) return L("Paus · kõik senine on alles");
    if (!diskAge) return L("Esimene sekund salvestub…");
    const auto n = static_cast<std::int64_t>(std::round(*diskAge));  // halves away from zero
    if (*diskAge > 5.0) return Lf("Salvestamine viibib · viimati %@ s tagasi", n);
    return Lf("Kõik on alles · salvestatud %@ s tagasi", n);
}

bool protectionWarns(bool paused, std::optional<double> diskAge) { return !paused && diskAge && *diskAge > 5.0; }

std::string EndTime::text(std::optional<Date> stopAt, std::optional<std::int64_t> autoStopMinutes, Date now) {
    if (!stopAt) {
        if (!autoStopMinutes) return L("ise ei lõpeta");
        return Lf("automaatselt %@ järel", AutoStop::label(*autoStopMinutes));
    }
    const double seconds = std::chrono::duration<double>(*stopAt - now).count();
    const std::int64_t minutes = seconds >= 3600 ? static_cast<std::int64_t>(seconds / 60)
                                                 : AutoStop::minutesLeft(*stopAt, now);
    const std::string amount = AutoStop::label(std::max<std::int64_t>(1, minutes));
    const std::tm end = localParts(*stopAt), today = localParts(now);
    const bool sameDay = end.tm_year == today.tm_year && end.tm_yday == today.tm_yday;
    return sameDay ? Lf("kell %1$@ · veel %2$@", hoursAndMinutes(*stopAt), amount)
                   : Lf("homme kell %1$@ · veel %2$@", hoursAndMinutes(*stopAt), amount);
}

EndTime::Date EndTime::in(std::int64_t minutes, Date now) { return now + std::chrono::minutes(minutes); }

EndTime::Date EndTime::at(int hour, int minute, Date now) { return AutoStop::next(hour, minute, now); }

std::string EndTime::quickTitle(std::int64_t minutes) { return Lf("%@ pärast", AutoStop::label(minutes)); }

std::string fileNamePreview(const AppSettings& settings, bool picture, std::chrono::system_clock::time_point instant) {
    const std::string stamp = Storage::stamp(instant);
    if (picture)
        return settings.pictureFileName(stamp) + (settings.pictureFormat() == PictureFormat::jpg ? ".jpg" : ".png");
    // An audio recording is delivered as sound only, whatever the video format.
    const char* ext = settings.mode() == RecordMode::audio      ? ".m4a"
                      : settings.format() == VideoFormat::mov ? ".mov"
                                                              : ".mp4";
    return settings.recordingFileName(stamp) + ext;
}

std::string fileNameDefaultParagraph(const std::string& filePrefix) {
    const std::string prefix(text::trim(filePrefix, text::Blanks::spacesAndTabs));
    if (prefix.empty())
        return L("Kui jätad välja tühjaks, saab fail nimeks ainult kuupäeva ja kellaaja. Vaikimisi nime saad panna: "
                 "Seaded → Üldine → Failinime algus.");
    return Lf("Kui jätad välja tühjaks, kasutatakse vaikimisi nime „%@“. Seda saad muuta: Seaded → Üldine → "
              "Failinime algus.",
              prefix);
}

}  // namespace korvanto
