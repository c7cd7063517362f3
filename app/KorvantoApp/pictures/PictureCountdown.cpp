#include "app/KorvantoApp/pictures/PictureCountdown.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <utility>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Executor.h"

namespace korvanto {

int PictureCountdown::sanitize(std::int64_t seconds) {
    return seconds >= minCustom && seconds <= maxCustom ? static_cast<int>(seconds) : 0;
}

int PictureCountdown::clampCustom(std::int64_t seconds) {
    return static_cast<int>(std::clamp<std::int64_t>(seconds, minCustom, maxCustom));
}

bool PictureCountdown::isCustom(std::int64_t seconds) {
    return std::find(choices.begin(), choices.end(), seconds) == choices.end();
}

std::optional<int> PictureCountdown::parseCustom(std::string_view typed) {
    const auto cut = typed.find_first_of(",.");
    if (cut != std::string_view::npos) typed = typed.substr(0, cut);
    const auto codePoints = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).toUcs4();
    std::u32string numeric;
    for (char32_t c : codePoints) {
        if (QChar::isNumber(c)) numeric += c;
    }
    if (numeric.empty()) return std::nullopt;
    if (numeric.size() > 4) return maxCustom;
    int value = 0;
    for (char32_t c : numeric) {
        if (c < U'0' || c > U'9') return maxCustom;
        value = value * 10 + static_cast<int>(c - U'0');
    }
    return clampCustom(value);
}

std::string PictureCountdown::hint(std::int64_t delay, RecordMode mode) {
    if (delay == 0) return L("Pilt tehakse kohe");
    return mode == RecordMode::window ? L("Menüü jaoks vali Kogu ekraan või Ala") : L("Jõuad avada menüü");
}

PictureCountdown::PictureCountdown(bool autoTick, QObject* parent) : ObservableModel(parent), autoTick_(autoTick) {}

PictureCountdown::~PictureCountdown() { timer_.cancel(); }

bool PictureCountdown::start(std::int64_t seconds, std::function<void()> fire) {
    if (isRunning()) return false;
    if (seconds < 1) {
        if (fire) fire();
        return true;
    }
    fire_ = std::move(fire);
    remaining.set(static_cast<int>(std::min<std::int64_t>(seconds, 1 << 30)));
    if (autoTick_) {
        if (auto executor = MainExecutor::get()) {
            // A tick already queued when its countdown ended must not step the next one.
            std::weak_ptr<int> life = life_;
            const auto run = ++runs_;
            timer_ = executor->postEvery(clockSeconds(1.0), clockSeconds(1.0), [this, life, run] {
                if (!life.expired() && run == runs_) tick();
            });
        }
    }
    return true;
}

bool PictureCountdown::cancel() {
    if (!isRunning()) return false;
    stop();
    return true;
}

void PictureCountdown::tick() {
    if (!isRunning()) return;
    if (*remaining() < 2) {
        auto fire = std::move(fire_);
        stop();
        if (fire) fire();
        return;
    }
    remaining.set(*remaining() - 1);
}

void PictureCountdown::stop() {
    timer_.cancel();
    timer_ = {};
    ++runs_;
    fire_ = nullptr;
    remaining.set(std::nullopt);
}

}  // namespace korvanto
