// The controller's fixed texts, clocks and the user texts of failures.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"

namespace korvanto {
namespace {

std::int64_t wholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<std::int64_t>(std::trunc(seconds));
}

// "m:ss" (or "mm:ss" with `padMinutes`) below an hour, "h:mm:ss" from an hour on.
std::string clockOf(std::int64_t s, bool padMinutes) {
    char text[48];
    if (s < 3600)
        std::snprintf(text, sizeof text, padMinutes ? "%02lld:%02lld" : "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace

std::string RecorderModel::micNoInputText() {
    return L("Mikrofonist ei tule heli – seade ei saada andmeid. Proovin mikrofoni uuesti käivitada; seni salvestub selle asemel vaikus.");
}
std::string RecorderModel::micSilentText() {
    return L("Mikrofon on olnud 10 sekundit vait. Kas see on vaigistatud või vale seade valitud?");
}
std::string RecorderModel::micZerosText() {
    return L("Mikrofonist tulevad ainult nullid – see ei ole vaikne tuba, vaid täiesti tühi signaal. Seade on vaigistatud, lahti ühendatud või puudub mikrofoni luba. Hääl ei salvestu.");
}
std::string RecorderModel::micBackText() { return L("Mikrofon töötab jälle."); }
std::string RecorderModel::noAppSoundText() { return L("Arvutist ei kosta heli: ükski rakendus ei mängi praegu midagi."); }
std::string RecorderModel::lowDiskText() {
    return L("Kettal on alla 3 GB vaba ruumi. Alla 1,5 GB juures lõpetan salvestuse ise ja salvestan kõik seni salvestatu.");
}
std::string RecorderModel::diskFullStopText() {
    return L("Kettaruum hakkas otsa saama (alla 1,5 GB), seepärast lõpetasin salvestuse ise. Kõik seni salvestatu on alles.");
}
std::string RecorderModel::lowDiskStartText() {
    return L("Kettal on alla 1,5 GB vaba ruumi, seepärast salvestust ei alustatud: see lõpetataks kohe. Vabasta kettal ruumi ja proovi uuesti.");
}
std::string RecorderModel::diskFullWarningText() {
    return L("Kettal sai ruum otsa ja salvestamine peatus. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.");
}
std::string RecorderModel::diskFullNoFileText(const std::string& freeSuffix, const std::filesystem::path& dir) {
    return Lf("Kettal sai ruum otsa, seepärast ei saanud valmis faili kokku panna.%1$@ Salvestus on alles ja ohutu kaustas %2$@: kui kettal on jälle ruumi, vajuta „Taasta kohe“ (hiljem: menüüs „Taasta katkenud salvestus…“ või Salvestused → „Paranda“).",
              freeSuffix, dir.string());
}
std::string RecorderModel::deliveryFailureText(const StorageError& error, const std::filesystem::path& dir,
                                               std::optional<std::int64_t> freeBytes) {
    // The assembly itself ran out of room: said as a recording that filled the disk says it.
    if (error.kind == StorageError::Kind::noFile && (error.systemError == ENOSPC || error.systemError == EDQUOT))
        return diskFullNoFileText(freeBytes ? " " + Lf("Vaba ruumi on %@.", SizeEstimate::text(*freeBytes)) : std::string(),
                                  dir);
    const bool copy = error.kind == StorageError::Kind::copyFailed;
    std::string text = error.kind == StorageError::Kind::noFile ? L("Valmis faili ei õnnestunud salvestatud osadest kokku panna.")
                       : copy                                   ? error.description() + "."
                                                                : L("Valmis fail ei avane.");
    switch (copy ? error.systemError : 0) {
        case ENOSPC:
        case EDQUOT:
            if (freeBytes) text += " " + Lf("Vaba ruumi on %@.", SizeEstimate::text(*freeBytes));
            text += " " + L("Vabasta kettal ruumi ja vajuta „Taasta kohe“.");
            break;
        case EROFS:
        case EACCES:
        case EPERM: text += " " + L("Vali seadetes kaust, kuhu saab kirjutada, ja vajuta „Taasta kohe“."); break;
        case ELOOP: text += " " + L("Paranda link või vali seadetes teine kaust ja vajuta „Taasta kohe“."); break;
        case ENOENT:
        case ENOTDIR:
            text += " " + L("Kontrolli, kas salvestuste kaust on alles (või vali seadetes teine kaust), ja vajuta „Taasta kohe“.");
            break;
        default: text += " " + L("Vajuta „Taasta kohe“, et proovida uuesti."); break;
    }
    return text + " " + Lf("Salvestus on alles ja ohutu kaustas %@ (hiljem: menüüs „Taasta katkenud salvestus…“ või Salvestused → „Paranda“).",
                           dir.string());
}

std::string RecorderModel::streamStoppedText(const std::string& streamError, bool windowMode) {
    if (auto known = SystemErrorText::stopped(streamError, windowMode)) return *known;
    if (windowMode && streamError.starts_with("the recorded window is gone"))
        return L("Salvestatav aken suleti või peideti. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.");
    return L("Süsteem katkestas salvestuse. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.");
}

std::string RecorderModel::nothingRecordedText() {
    return L("Salvestusprotsess lõppes enne, kui midagi jõudis kettale salvestuda: sellest salvestusest pole midagi alles ja faili ei tekkinud.");
}

std::string RecorderModel::recorderLostText() {
    return L("Salvestusprotsess lõppes ootamatult. Fail pandi kokku kettal olnud osadest – viimane sekund võib puududa.");
}
std::string RecorderModel::silentVideoText() {
    return L("Video tuleb ilma helita: mikrofon ja Maci heli on mõlemad väljas.");
}

std::string RecorderModel::silentFileText(std::optional<std::int64_t> file, const std::optional<std::string>& apps) {
    if (!file && !apps) return noAppSoundText();
    if (!file)
        return Lf("%@ ei mängi praegu midagi. Kui vaigistasid lehe, vahelehe või rakenduse enda heli, ei jõua heli ka salvestusse.",
                  *apps);
    if (apps)
        return Lf("Fail %1$@ (%2$@): ei mängi praegu midagi. Kui vaigistasid lehe, vahelehe või rakenduse enda heli, ei jõua heli ka salvestusse.",
                  *file, *apps);
    return Lf("Fail %@: Maci heli on vait. Kui vaigistasid lehe, vahelehe või rakenduse enda heli, ei jõua heli ka salvestusse.",
              *file);
}

std::string RecorderModel::appNotRunningDoneText(std::optional<std::int64_t> file, const std::string& apps,
                                                 std::size_t count) {
    if (file)
        return Lf("Fail %1$@: %2$@ ei töötanud salvestuse alguses – Maci heli asemel on failis vaikne helirada.",
                  *file, apps);
    if (count == 1)
        return Lf("Maci heli salvestamiseks oli valitud ainult rakendus %@, aga see polnud avatud – Maci heli asemel on failis vaikne helirada.",
                  apps);
    return Lf("Maci heli salvestamiseks olid valitud ainult rakendused %@, aga ükski neist polnud avatud – Maci heli asemel on failis vaikne helirada.",
              apps);
}

std::string RecorderModel::silentAppDoneText(std::optional<std::int64_t> file, const std::string& apps,
                                             std::size_t count) {
    if (file)
        return Lf("Fail %1$@: salvestuse ajal ei tulnud heli (%2$@) – failis on vaikne helirada.", *file, apps);
    if (count == 1)
        return Lf("Maci heli salvestamiseks oli valitud ainult rakendus %@, aga sellest ei tulnud salvestuse ajal heli – Maci heli asemel on failis vaikne helirada.",
                  apps);
    return Lf("Maci heli salvestamiseks olid valitud ainult rakendused %@, aga neist ei tulnud salvestuse ajal heli – Maci heli asemel on failis vaikne helirada.",
              apps);
}

std::string RecorderModel::clockText(double seconds) { return clockOf(wholeSeconds(seconds), true); }

std::string RecorderModel::menuBarClock(double seconds) { return clockOf(wholeSeconds(seconds), false); }

std::string RecorderModel::protectionText(std::optional<double> diskAge) {
    if (!diskAge) return L("Esimene sekund salvestub…");
    const auto n = static_cast<std::int64_t>(std::round(*diskAge));  // halves away from zero
    if (*diskAge > 5.0) return Lf("Salvestamine viibib · viimati %@ s tagasi", n);
    return Lf("Kõik on alles · salvestatud %@ s tagasi", n);
}

std::string RecorderModel::rawText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        if (auto capture = e.captureError())
            return capture->kind == CaptureError::Kind::captureFailed ? capture->detail : capture->caseName();
        return e.description();
    } catch (const CaptureError& e) {
        return e.kind == CaptureError::Kind::captureFailed ? e.detail : e.caseName();
    } catch (const SetupError& e) {
        return e.description();
    } catch (const StorageError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "?";
}

std::string RecorderModel::message(const std::exception_ptr& error, bool windowMode) {
    try {
        std::rethrow_exception(error);
    } catch (const SetupError& e) {
        return e.description();
    } catch (const StorageError& e) {
        return e.description();
    } catch (...) {
    }
    if (auto known = SystemErrorText::start(rawText(error), windowMode)) return *known;
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        if (auto capture = e.captureError()) return CoreText::captureError(*capture);
        return e.description();
    } catch (const CaptureError& e) {
        return CoreText::captureError(e);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "?";
}

LText RecorderModel::notice(const std::exception_ptr& error, bool windowMode) {
    return LText::deferred([error, windowMode] { return message(error, windowMode); });
}

std::int64_t RecorderModel::partBytes(const std::filesystem::path& sessionDir) {
    std::int64_t total = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sessionDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("part-", 0) != 0) continue;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(it->path(), sizeError);
        if (!sizeError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

}  // namespace korvanto
