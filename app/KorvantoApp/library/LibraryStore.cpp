#include "app/KorvantoApp/library/LibraryStore.h"

#include <QRunnable>
#include <cmath>
#include <thread>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "core/repair/Reference.h"
#include "core/repair/RepairRun.h"
#include "platform/exec/Executor.h"

namespace korvanto {

namespace {

using Kind = RecordingItem::Kind;

// Posts `apply` to the main executor; without one (a program that installed none) it runs in place.
void toMain(const std::shared_ptr<Executor>& main, std::function<void()> apply) {
    if (main)
        main->post(std::move(apply));
    else
        apply();
}

}  // namespace

LibraryStore::Services LibraryStore::Services::standard() {
    Services services;
    services.duration = [](const Path& file) { return Storage::assetDuration(file); };
    services.videoThumbnail = [](const Path& file) { return media::videoThumbnail(file, 0.5, 240, 136); };
    services.referenceCandidates = [](const Path& damaged) { return ForeignRepair::referenceCandidates(damaged, 40); };
    services.rescue = [](const Path& damaged, const std::vector<Path>& references, const std::string& suffix,
                         const std::function<void(double)>& progress) {
        return ForeignRepair::repair(damaged, references, true, suffix, progress);
    };
    return services;
}

LibraryStore::LibraryStore(Path root, Path sessionsRoot, std::function<Storage()> storage, Services services,
                           QObject* parent)
    : QObject(parent),
      root_(std::move(root)),
      sessionsRoot_(std::move(sessionsRoot)),
      storage_(std::move(storage)),
      services_(std::move(services)),
      self_(std::make_shared<LibraryStore*>(this)) {
    pool_.setMaxThreadCount(2);
}

LibraryStore::~LibraryStore() {
    self_.reset();  // results still on their way find no store
    pool_.clear();
    pool_.waitForDone();
}

std::optional<std::string> LibraryStore::message() const {
    if (!notice_) return std::nullopt;
    return notice_->text();
}

void LibraryStore::setNotice(std::optional<LText> notice) {
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

template <class R>
void LibraryStore::offMain(std::function<R()> work, std::function<void(LibraryStore&, R)> apply) {
    ++pending_;
    std::weak_ptr<LibraryStore*> weak = self_;
    auto main = MainExecutor::get();
    pool_.start([work = std::move(work), apply = std::move(apply), weak, main]() mutable {
        auto result = std::make_shared<R>(work());
        toMain(main, [apply = std::move(apply), weak, result] {
            if (auto self = weak.lock()) {
                --(*self)->pending_;
                apply(**self, std::move(*result));
            }
        });
    });
}

void LibraryStore::reload() {
    std::map<std::string, const RecordingItem*> previous;
    for (const auto& item : items_) previous.emplace(item.id(), &item);
    auto scanned = Library::scan(root_, sessionsRoot_);
    for (auto& item : scanned) {
        auto it = previous.find(item.id());
        if (it != previous.end() && it->second->bytes == item.bytes && it->second->durationKnown) {
            item.duration = it->second->duration;
            item.durationKnown = true;
        }
        if (it != previous.end() && it->second->bytes == item.bytes) item.pictureDamaged = it->second->pictureDamaged;
    }
    items_ = std::move(scanned);
    Q_EMIT itemsChanged();

    for (const auto& item : items_)
        if ((item.kind == Kind::video || item.kind == Kind::audio) && !item.durationKnown) measure(item);

    std::set<std::string> subtitled;
    for (const auto& item : items_)
        if ((item.kind == Kind::video || item.kind == Kind::audio) && Library::hasSubtitles(item.url))
            subtitled.insert(item.id());
    subtitled_ = std::move(subtitled);
    Q_EMIT subtitledChanged();

    std::set<std::string> listed;
    for (const auto& item : items_) listed.insert(item.id());
    const auto before = thumbs_.size();
    std::erase_if(thumbs_, [&](const auto& entry) { return !listed.contains(entry.first); });
    if (thumbs_.size() != before) Q_EMIT thumbsChanged();
    for (const auto& item : items_)
        if (!thumbs_.contains(item.id())) thumbnail(item);

    if (onReload) onReload();
}

void LibraryStore::measure(const RecordingItem& item) {
    if (!services_.duration) return;
    auto duration = services_.duration;
    const Path url = item.url;
    const std::string id = item.id();
    offMain<std::optional<double>>([duration, url] { return duration(url); },
                                   [id](LibraryStore& store, std::optional<double> seconds) {
                                       for (auto& listed : store.items_) {
                                           if (listed.id() != id) continue;
                                           listed.duration = seconds;
                                           listed.durationKnown = true;
                                           Q_EMIT store.itemsChanged();
                                           return;
                                       }
                                   });
}

void LibraryStore::thumbnail(const RecordingItem& item) {
    std::function<std::optional<Thumbnail>(const Path&)> make;
    if (item.kind == Kind::video) make = services_.videoThumbnail;
    if (item.kind == Kind::screenshot) make = services_.pictureThumbnail;
    if (!make) return;
    const Path url = item.url;
    const std::string id = item.id();
    offMain<std::optional<Thumbnail>>([make, url] { return make(url); },
                                      [id](LibraryStore& store, std::optional<Thumbnail> picture) {
                                          auto listed = std::find_if(store.items_.begin(), store.items_.end(),
                                                                     [&](const RecordingItem& i) { return i.id() == id; });
                                          if (listed == store.items_.end()) return;
                                          // A picture that does not decode is damaged (the next reload tries
                                          // again); a video's picture may just be missing.
                                          const bool damaged = !picture && listed->kind == Kind::screenshot;
                                          if (listed->pictureDamaged != damaged) {
                                              listed->pictureDamaged = damaged;
                                              Q_EMIT store.itemsChanged();
                                          }
                                          if (!picture) return;
                                          store.thumbs_[id] = std::move(*picture);
                                          Q_EMIT store.thumbsChanged();
                                      });
}

void LibraryStore::rename(const RecordingItem& item, const std::string& newName) {
    try {
        if (item.takeFolder)
            (void)Library::renameTake(item.url, *item.takeFolder, newName);
        else
            (void)Library::rename(item.url, newName);
    } catch (const LibraryException& e) {
        const LibraryError error = e.error;
        setNotice(LText::deferred([error] { return error.text(); }));
        return;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        setNotice(LText::deferred([what] { return what; }));
        return;
    }
    setNotice(std::nullopt);
    if (thumbs_.erase(item.id()) > 0) Q_EMIT thumbsChanged();
    reload();
}

void LibraryStore::trashTake(const RecordingItem& item) {
    const Path folder = item.url.parent_path();
    const bool moved = Library::trashTake(folder);
    const std::string name = folder.filename().string();
    setNotice(moved ? LT("Võte „%@“ viidi prügikasti (sealt saab tagasi tuua).", name)
                    : LT("Võtet „%@“ ei saanud prügikasti viia.", name));
    reload();
}

void LibraryStore::trash(const std::set<std::string>& ids) {
    std::vector<Path> urls;
    for (const auto& item : items_)
        if (ids.contains(item.id()) && item.kind != Kind::brokenSession) urls.push_back(item.url);
    std::optional<Path> sessions;
    if (storage_) sessions = storage_().sessionsRoot;
    const auto failed = Library::trash(urls, sessions, root_);
    if (failed.empty())
        setNotice(LT("Prügikasti viidi faile: %@ (sealt saab need tagasi tuua).", static_cast<long long>(urls.size())));
    else
        setNotice(LT("Faile, mida ei saanud prügikasti viia: %@.", static_cast<long long>(failed.size())));
    reload();
}

void LibraryStore::repair(const RecordingItem& item) {
    if (item.kind != Kind::brokenSession) {
        repairForeign(item);
        return;
    }
    const std::string id = item.id();
    repairing_.insert(id);
    Q_EMIT repairingChanged();
    const Storage storage = storage_ ? storage_() : Storage(root_, sessionsRoot_);
    const Path session = item.url;
    std::weak_ptr<LibraryStore*> weak = self_;
    auto main = MainExecutor::get();
    std::thread([storage, session, id, weak, main] {
        auto result = std::make_shared<Storage::RecoveryResult>(storage.recover(session));
        toMain(main, [weak, id, session, result] {
            auto self = weak.lock();
            if (!self) return;
            LibraryStore& store = **self;
            store.repairing_.erase(id);
            Q_EMIT store.repairingChanged();
            if (result->delivered)
                store.setNotice(LT("Parandatud: %1$@ (%2$@)", result->delivered->url.filename().string(),
                                   RecorderModel::clockText(result->delivered->seconds)));
            else
                store.setNotice(LT("Parandamine ei õnnestunud. Osad on alles kaustas %@", session.string()));
            store.reload();
        });
    }).detach();
}

void LibraryStore::applyRepairProgress(const std::string& id, double fraction) {
    if (!repairing_.contains(id)) return;
    auto it = repairProgress_.find(id);
    const double stored = it == repairProgress_.end() ? 0.0 : it->second;
    const bool keep = fraction >= 1 || (it == repairProgress_.end() ? fraction >= 0.01 : fraction - stored >= 0.01);
    if (!keep) return;
    repairProgress_[id] = fraction;
    Q_EMIT repairingChanged();
}

void LibraryStore::repairForeign(const RecordingItem& item, std::optional<std::vector<Path>> references) {
    const std::string id = item.id();
    if (repairing_.contains(id)) return;
    repairing_.insert(id);
    repairProgress_[id] = 0;
    Q_EMIT repairingChanged();
    setNotice(LT("Päästan faili „%@“…", item.url.filename().string()));
    const std::string suffix = L("(päästetud)");

    std::weak_ptr<LibraryStore*> weak = self_;
    auto main = MainExecutor::get();
    auto progress = [weak, main, id](double fraction) {
        toMain(main, [weak, id, fraction] {
            if (auto self = weak.lock()) (*self)->applyRepairProgress(id, fraction);
        });
    };
    const bool automatic = !references.has_value();
    auto candidates = services_.referenceCandidates;
    auto rescue = services_.rescue;
    std::thread([weak, main, item, suffix, progress, automatic, candidates, rescue, references = std::move(references)] {
        std::optional<ForeignRepair::Outcome> outcome;
        std::optional<ForeignRepair::Failure> failure;
        std::optional<std::string> other;
        try {
            std::vector<Path> chosen;
            if (references)
                chosen = *references;
            else if (candidates)
                chosen = candidates(item.url);
            if (!rescue) throw ForeignRepair::Failure{ForeignRepair::Failure::Kind::needsReference};
            outcome = rescue(item.url, chosen, suffix, progress);
        } catch (const ForeignRepair::Failure& f) {
            failure = f;
        } catch (const std::exception& e) {
            other = e.what();
        } catch (...) {
            other = "?";
        }
        toMain(main, [weak, item, automatic, outcome, failure, other] {
            if (auto self = weak.lock()) (*self)->finishForeign(item, automatic, outcome, failure, other);
        });
    }).detach();
}

void LibraryStore::finishForeign(const RecordingItem& item, bool automatic, std::optional<ForeignRepair::Outcome> outcome,
                                 std::optional<ForeignRepair::Failure> failure, std::optional<std::string> otherError) {
    const std::string id = item.id();
    repairing_.erase(id);
    repairProgress_.erase(id);
    Q_EMIT repairingChanged();
    if (outcome) {
        const ForeignRepair::Outcome done = *outcome;
        setNotice(LText::deferred([done] { return CoreText::repairSummary(done); }));
        reload();
        return;
    }
    if (failure) {
        const ForeignRepair::Failure f = *failure;
        const bool askable = f.kind == ForeignRepair::Failure::Kind::needsReference ||
                             f.kind == ForeignRepair::Failure::Kind::referenceMismatch;
        if (askable && automatic) {
            std::optional<Path> chosen;
            if (services_.askReference) chosen = services_.askReference(item, f);
            // A file cannot be its own reference.
            if (chosen && std::filesystem::weakly_canonical(*chosen) == std::filesystem::weakly_canonical(item.url))
                chosen.reset();
            if (chosen) {
                repairForeign(item, std::vector<Path>{*chosen});
                return;
            }
            setNotice(LText::deferred([f] { return CoreText::repairFailure(f) + " " + L("Fail jäi puutumata."); }));
            return;
        }
        setNotice(LText::deferred([f] { return CoreText::repairFailure(f); }));
        return;
    }
    setNotice(LT("Päästmine ei õnnestunud (%@). Fail jäi puutumata.", otherError.value_or("?")));
}

}  // namespace korvanto
