#include "app/KorvantoApp/redaction/RedactPreview.h"

#include <mutex>
#include <thread>

#include "platform/exec/Executor.h"
#include "platform/media/FrameReader.h"
#include "platform/media/Picture.h"

namespace korvanto {

namespace fs = std::filesystem;

// What a render reads: a video's grabber or a picture, opened on the worker at the first render.
struct RedactPreview::Source {
    std::mutex mutex;
    fs::path file;
    bool isPicture = false;
    Render custom;
    bool tried = false;
    std::unique_ptr<media::FrameGrabber> grabber;
    std::optional<media::RgbaImage> still;

    std::optional<media::RgbaImage> render(double t, const std::vector<RedactRegion>& regions) {
        std::lock_guard lock(mutex);
        if (custom) return custom(t, regions);
        if (!tried) {
            tried = true;
            if (isPicture)
                still = media::Picture::decode(file);
            else
                grabber = media::FrameGrabber::open(file);
        }
        if (isPicture) {
            if (!still) return std::nullopt;
            media::RgbaImage out = *still;
            korvanto::RgbaImage view{out.pixels.data(), out.width, out.height, out.width * 4};
            Redactor::apply(view, regions, std::nullopt);
            return out;
        }
        if (!grabber) return std::nullopt;
        const auto active = RedactPreview::activeAt(regions, t, false);
        media::FrameGrabber::Request request{tolerance, tolerance, maxSide, maxSide};
        return grabber->image(t, request, [&](media::VideoFrame& stored, int turns) {
            if (active.empty()) return;
            std::vector<RedactRegion> mapped = active;
            for (auto& region : mapped) region.rect = RedactPreview::toStored(region.rect, turns);
            Redactor::apply(stored, mapped, std::nullopt);
        });
    }
};

RedactPreview::RedactPreview(QObject* parent) : ObservableModel(parent), self_(std::make_shared<RedactPreview*>(this)) {}

RedactPreview::~RedactPreview() = default;

std::vector<RedactRegion> RedactPreview::activeAt(const std::vector<RedactRegion>& regions, double t, bool isPicture) {
    if (isPicture) return regions;
    std::vector<RedactRegion> out;
    for (const auto& region : regions) {
        if (region.start <= t + 0.000001 && region.end >= t - 0.000001) out.push_back(region);
    }
    return out;
}

Rect RedactPreview::toStored(Rect r, int turns) {
    switch (((turns % 4) + 4) % 4) {
        case 1: return Rect{r.y, 1 - (r.x + r.width), r.height, r.width};
        case 2: return Rect{1 - (r.x + r.width), 1 - (r.y + r.height), r.width, r.height};
        case 3: return Rect{1 - (r.y + r.height), r.x, r.height, r.width};
        default: return r;
    }
}

void RedactPreview::open(const fs::path& file, bool isPicture) {
    if (opened_ && *opened_ == file) return;
    opened_ = file;
    source_ = std::make_shared<Source>();
    source_->file = file;
    source_->isPicture = isPicture;
    image.set(std::nullopt);
}

void RedactPreview::openWith(Render render) {
    opened_.reset();
    source_ = std::make_shared<Source>();
    source_->custom = std::move(render);
    image.set(std::nullopt);
}

void RedactPreview::show(double t, std::vector<RedactRegion> regions) {
    if (busy_) {
        pending_ = std::make_pair(t, std::move(regions));
        return;
    }
    busy_ = true;
    ++renders_;
    const auto source = source_;
    const auto main = MainExecutor::get();
    std::weak_ptr<RedactPreview*> weak = self_;
    std::thread([source, t, regions = std::move(regions), main, weak] {
        std::optional<media::RgbaImage> result;
        if (source) result = source->render(t, regions);
        auto shared = std::make_shared<std::optional<media::RgbaImage>>(std::move(result));
        auto deliver = [weak, shared] {
            auto self = weak.lock();
            if (!self) return;
            RedactPreview& preview = **self;
            if (*shared) preview.image.set(std::move(*shared));
            preview.served();
        };
        if (main)
            main->post(std::move(deliver));
        else
            deliver();
    }).detach();
}

void RedactPreview::served() {
    busy_ = false;
    if (pending_) {
        auto next = std::move(*pending_);
        pending_.reset();
        show(next.first, std::move(next.second));
    }
}

}  // namespace korvanto
