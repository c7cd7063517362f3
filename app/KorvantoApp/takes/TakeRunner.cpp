#include "app/KorvantoApp/takes/TakeRunner.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "app/KorvantoApp/engines/RecorderEnvironment.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/assembly/Assembler.h"
#include "core/session/SessionBusy.h"
#include "platform/exec/Completion.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

void removeTakeFolder(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

void TakeRunner::prepare(const std::vector<Item>& items, RecorderEnvironment& env, const Storage& storage) {
    members.clear();
    for (const Item& item : items) {
        const FolderResult folder = storage.newSessionDir(std::chrono::system_clock::now());
        if (folder.error != 0)
            throw TakePrepareError(Lf("Salvestuste kausta ei saa luua: %@", SystemErrorText::errnoText(folder.error) +
                                                                           " (" + storage.sessionsRoot.string() + ")"));
        item.take.write(folder.path);
        SessionBusy::begin(folder.path);
        Member m{item.source, item.take, folder.path, item.options, env.makeEngine(), {}, {}, {}, {}};
        members.push_back(std::move(m));
    }
}

void TakeRunner::useStartGate() {
    for (Member& m : members) {
        m.options.startGated = true;
        m.options.startAtHost.reset();
    }
}

bool TakeRunner::supportsStartGate() const {
    return std::all_of(members.begin(), members.end(), [](const Member& m) { return m.engine->supportsStartGate(); });
}

Task<void> TakeRunner::start() {
    if (members.empty()) co_return;
    auto self = shared_from_this();
    auto allDone = std::make_shared<Completion<>>();
    auto left = std::make_shared<std::size_t>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto child = [](std::shared_ptr<TakeRunner> runner, std::size_t index, std::shared_ptr<RecorderEngine> engine,
                        std::filesystem::path dir, CaptureOptions options, std::shared_ptr<Completion<>> done,
                        std::shared_ptr<std::size_t> remaining) -> Task<void> {
            std::optional<std::string> error;
            try {
                Task<void> starting = engine->start(dir, options);
                co_await starting;
            } catch (const EngineError& e) {
                error = e.description();
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (error && index < runner->members.size()) {
                Member& m = runner->members[index];
                m.startError = *error;
                SessionBusy::end(m.dir);
                removeTakeFolder(m.dir);
            }
            if (--*remaining == 0) done->complete();
        };
        spawn(child(self, i, members[i].engine, members[i].dir, members[i].options, allDone, left),
              whileAlive(std::weak_ptr<TakeRunner>(self)));
    }
    auto waiting = allDone->wait();
    co_await waiting;
}

std::vector<std::size_t> TakeRunner::notReady() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (running(members[i]) && !members[i].engine->startReadyAt()) out.push_back(i);
    return out;
}

void TakeRunner::releaseStart(const MediaTime& at) {
    for (Member& m : members)
        if (running(m)) m.engine->releaseStart(at);
}

std::vector<TakeRunner::Member> TakeRunner::checkLost(double clock) {
    std::vector<Member> lost;
    for (Member& m : members) {
        if (!running(m) || m.lostAt || !m.engine->recorderLost()) continue;
        m.lostAt = clock;
        lost.push_back(m);
    }
    return lost;
}

std::shared_ptr<RecorderEngine> TakeRunner::stillRecording() const {
    for (const Member& m : members)
        if (running(m) && !m.lostAt && !m.engine->recorderLost()) return m.engine;
    return nullptr;
}

void TakeRunner::pause(const MediaTime& at) {
    for (Member& m : members)
        if (running(m) && !m.lostAt) m.engine->pause(at);
}

void TakeRunner::resume(const MediaTime& at) {
    for (Member& m : members)
        if (running(m) && !m.lostAt) m.engine->resume(at);
}

void TakeRunner::stopClick(const MediaTime& at) {
    for (Member& m : members)
        if (running(m) && !m.lostAt) m.engine->stopClick(at);
}

Task<std::vector<TakeRunner::StopResult>> TakeRunner::stop(MediaTime at) {
    stopClick(at);
    auto results = std::make_shared<std::vector<StopResult>>();
    std::size_t count = 0;
    for (const Member& m : members)
        if (running(m)) ++count;
    if (count == 0) co_return std::vector<StopResult>{};
    auto self = shared_from_this();
    auto allDone = std::make_shared<Completion<>>();
    auto left = std::make_shared<std::size_t>(count);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!running(members[i])) continue;
        auto child = [](std::size_t index, std::shared_ptr<RecorderEngine> engine,
                        std::shared_ptr<std::vector<StopResult>> out, std::shared_ptr<Completion<>> done,
                        std::shared_ptr<std::size_t> remaining) -> Task<void> {
            Task<EngineFiles> stopping = engine->stop();
            EngineFiles files = co_await stopping;
            out->push_back({index, std::move(files)});
            if (--*remaining == 0) done->complete();
        };
        spawn(child(i, members[i].engine, results, allDone, left), whileAlive(std::weak_ptr<TakeRunner>(self)));
    }
    auto waiting = allDone->wait();
    co_await waiting;
    std::vector<StopResult> sorted = *results;
    std::stable_sort(sorted.begin(), sorted.end(), [](const StopResult& a, const StopResult& b) { return a.index < b.index; });
    co_return sorted;
}

Task<void> TakeRunner::deliver(std::vector<StopResult> results, Storage storage, DeliveryFormat format, bool keepTracks) {
    for (const StopResult& result : results) {
        if (result.index >= members.size()) continue;
        const Member snapshot = members[result.index];
        Storage::DeliveryRequest request;
        request.mixed = result.files.mixed;
        request.tracks = result.files.tracks;
        request.sessionDir = snapshot.dir;
        request.name = snapshot.take.name;
        request.recovered = false;
        request.cleanUp = true;
        request.format = format;
        request.keepTracks = keepTracks;
        request.folder = snapshot.take.folder;
        std::function<StorageResult<Delivered>()> work = [storage, request] { return storage.deliver(request); };
        auto delivering = runDetached(std::move(work));
        StorageResult<Delivered> outcome = co_await delivering;
        Member& m = members[result.index];
        if (outcome.value) {
            m.delivered = *outcome.value;
        } else {
            const std::string why = outcome.error ? outcome.error->description() : std::string("unknown");
            Assembler::markUnfinished(m.dir, "take file delivery failed: " + why);
            m.deliveryError = why;
        }
        SessionBusy::end(m.dir);
    }
}

Task<void> TakeRunner::discard() {
    for (Member& m : members) m.engine->cancelStart();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!running(members[i])) continue;
        auto engine = members[i].engine;
        Task<EngineFiles> stopping = engine->stop();
        co_await stopping;
    }
    for (Member& m : members) {
        SessionBusy::end(m.dir);
        removeTakeFolder(m.dir);
    }
    members.clear();
}

}  // namespace korvanto
