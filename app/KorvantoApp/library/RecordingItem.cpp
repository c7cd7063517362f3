#include "app/KorvantoApp/library/RecordingItem.h"

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

bool isRescuedName(std::string_view name) {
    return name.find("(päästetud)") != std::string_view::npos || name.find("(rescued)") != std::string_view::npos;
}

bool RecordingItem::rescued() const { return isRescuedName(name); }

bool RecordingItem::recovered() const {
    return name.find("(taastatud)") != std::string::npos || name.find("(recovered)") != std::string::npos ||
           rescued();
}

bool RecordingItem::needsRepair() const {
    switch (kind) {
        case Kind::brokenSession: return true;
        case Kind::video:
        case Kind::audio: return durationKnown && !duration;
        case Kind::screenshot: return false;
    }
    return false;
}

std::string_view kindRawValue(RecordingItem::Kind kind) {
    switch (kind) {
        case RecordingItem::Kind::video: return "video";
        case RecordingItem::Kind::audio: return "audio";
        case RecordingItem::Kind::screenshot: return "screenshot";
        case RecordingItem::Kind::brokenSession: return "brokenSession";
    }
    return "video";
}

std::string_view tabRawValue(LibraryTab tab) {
    switch (tab) {
        case LibraryTab::all: return "all";
        case LibraryTab::video: return "video";
        case LibraryTab::screenshot: return "screenshot";
        case LibraryTab::audio: return "audio";
    }
    return "all";
}

std::string tabLabel(LibraryTab tab) {
    switch (tab) {
        case LibraryTab::all: return L("Kõik");
        case LibraryTab::video: return L("Videod");
        case LibraryTab::screenshot: return L("Kuvatõmmised");
        case LibraryTab::audio: return L("Heli");
    }
    return L("Kõik");
}

bool tabIncludes(LibraryTab tab, RecordingItem::Kind kind) {
    using Kind = RecordingItem::Kind;
    switch (tab) {
        case LibraryTab::all: return true;
        case LibraryTab::video: return kind == Kind::video || kind == Kind::brokenSession;
        case LibraryTab::screenshot: return kind == Kind::screenshot;
        case LibraryTab::audio: return kind == Kind::audio;
    }
    return false;
}

}  // namespace korvanto
