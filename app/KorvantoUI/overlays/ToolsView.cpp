#include "app/KorvantoUI/overlays/ToolsView.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/KorvantoApp/engines/KeyAccess.h"
#include "app/KorvantoApp/library/Share.h"
#include "app/KorvantoApp/schedule/ScheduleCenter.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/ShareButton.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/overlays/AutoStopPicker.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/schedule/SchedulePicker.h"

namespace korvanto {
namespace {

// A symbol 18 px wide beside a title and a detail that wraps over as many lines as it needs.
QWidget* infoRow(const Palette& p, const QString& symbol, const QString& title, const QString& detail,
                 QWidget* parent, QLabel** detailOut = nullptr) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setPixmap(Symbols::pixmap(symbol, p.label, 16, row->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(textLabel(title, 13, p.text, row));
    QLabel* detailLabel = textLabel(detail, 11, p.why, row);
    detailLabel->setWordWrap(true);
    words->addWidget(detailLabel);
    words->addStretch(1);
    layout->addLayout(words, 1);
    if (detailOut) *detailOut = detailLabel;
    return row;
}

}  // namespace

ToolsView::ToolsView(const Palette& p, PanelModel& model, AppSettings& settings, Shell& shell, OverlayCenter& overlay,
                     std::function<void(const std::vector<std::filesystem::path>&)> reveal, QWidget* parent)
    : QWidget(parent), p_(p), model_(model), settings_(settings), shell_(shell), overlay_(overlay) {
    setObjectName("ToolsView");
    setFixedWidth(popoverWidth);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, p.bg);
    colours.setColor(QPalette::WindowText, p.text);
    setPalette(colours);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(textLabel(qL("Tööriistad"), 14, p.text, this, QFont::DemiBold));

    autoStop_ = new AutoStopPicker(p, model, settings, this);
    layout->addWidget(autoStop_);
    layout->addWidget(divider(p, this));

    layout->addWidget(new SchedulePicker(p, settings, ScheduleCenter::shared(), this));
    layout->addWidget(divider(p, this));

    auto* overlays = new QVBoxLayout;
    overlays->setSpacing(8);
    auto* heading = textLabel(qL("SALVESTUSES NÄHTAV"), 10.5, p.why, this, QFont::DemiBold);
    QFont headingFont = heading->font();
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    heading->setFont(headingFont);
    overlays->addWidget(heading);
    auto toggleRow = [&](const QString& symbol, const QString& title, const QString& detail, const QString& id,
                         Published<bool>& preference) {
        auto* row = new QWidget(this);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(infoRow(p, symbol, title, detail, row), 1, Qt::AlignTop);
        auto* toggle = new Switch(p, title, row);
        toggle->setObjectName(id);
        rowLayout->addWidget(toggle, 0, Qt::AlignTop);
        connect(toggle, &QAbstractButton::toggled, this, [&preference](bool on) { preference.set(on); });
        overlays->addWidget(row);
        return toggle;
    };
    clicks_ = toggleRow("cursorarrow.click.2", qL("Klikkide esiletõst"),
                        qL("Pehme ring iga klõpsu ümber: vasak kollane, parem sinine"), "tools.clicks",
                        settings.showClicks);
    keys_ = toggleRow("keyboard", qL("Klahvivajutused"),
                      qL("Vajutatud klahvid ekraani alaservas; paroolivälju ei näidata"), "tools.keys",
                      settings.showKeys);

    permission_ = new QWidget(this);
    permission_->setObjectName("tools.keys.note");
    auto* note = new QVBoxLayout(permission_);
    note->setContentsMargins(26, 0, 0, 0);
    note->setSpacing(6);
    const std::string product(Product::folderName);
    auto* noteText = textLabel(
        qLf("%@ näeb teistes rakendustes vajutatud klahve ainult siis, kui tal on hõlbustusluba: System Settings → "
            "Privacy & Security → Accessibility (Süsteemiseaded → Privaatsus ja turvalisus → Hõlbustus) → lülita %@ "
            "sisse.",
            product, product),
        11.5, p.warn, permission_);
    noteText->setWordWrap(true);
    note->addWidget(noteText);
    auto* permissionButton = new PillButton(qL("Ava Hõlbustuse seaded"), p.tile, p.text, 18, permission_);
    permissionButton->setObjectName("tools.keys.permission");
    connect(permissionButton, &QAbstractButton::clicked, this, [] { KeyAccess::request(); });
    note->addWidget(permissionButton, 0, Qt::AlignLeft);
    overlays->addWidget(permission_);

    draw_ = toggleRow("pencil.tip", qL("Joonistamine"),
                      qL("Salvestuse ajal ekraani ülaservas joonistusriba: pliiats, nool, kast, tekst. Esc lõpetab"),
                      "tools.draw", settings.drawingBar);
    modeWarning_ = textLabel({}, 11.5, p.warn, this);
    modeWarning_->setObjectName("tools.modeWarning");
    modeWarning_->setWordWrap(true);
    overlays->addWidget(modeWarning_);
    layout->addLayout(overlays);
    layout->addWidget(divider(p, this));

    auto* screenshot = new QVBoxLayout;
    screenshot->setSpacing(6);
    screenshot->addWidget(infoRow(p, "camera.viewfinder", qL("Kuvatõmmis"),
                                  qL("Valitud ekraan pildifailina (PNG või JPG) salvestuste kausta"), this));
    auto* shotRow = new QHBoxLayout;
    shotRow->setSpacing(8);
    auto* shoot = new PillButton(qL("Tee kuvatõmmis"), p.tileOn, p.onTile, 18, this);
    shoot->setObjectName("tools.screenshot");
    connect(shoot, &QAbstractButton::clicked, this, [this] { shell_.takeScreenshot(); });
    screenshotMessage_ = textLabel({}, 11.5, p.why, this);
    screenshotMessage_->setObjectName("tools.screenshotMessage");
    screenshotMessage_->setWordWrap(true);
    shotRow->addStretch(1);
    shotRow->addWidget(shoot);
    shotRow->addWidget(screenshotMessage_, 1);
    shotRow->addStretch(1);
    screenshot->addLayout(shotRow);
    layout->addLayout(screenshot);
    layout->addWidget(divider(p, this));

    auto* sharing = new QVBoxLayout;
    sharing->setSpacing(6);
    sharing->addWidget(infoRow(p, "square.and.arrow.up", qL("Jagamine"), qL("Salvestusi veel ei ole"), this,
                               &shareDetail_));
    shareDetail_->setObjectName("tools.shareDetail");
    share_ = new ShareButton(p, std::nullopt, qL("Jaga viimast…"), "tools.share", false, this);
    if (reveal) {
        share_->reveal = [reveal](const std::filesystem::path& file) { reveal({file}); };
    }
    sharing->addWidget(share_, 0, Qt::AlignLeft);
    layout->addLayout(sharing);

    trustTimer_.setInterval(1000);
    connect(&trustTimer_, &QTimer::timeout, this, [this] {
        if (settings_.showKeys()) overlay_.refreshTrust();
    });
    connect(&overlay_, &OverlayCenter::keysTrustedChanged, this, &ToolsView::refresh);
    connect(&shell_, &Shell::changed, this, [this](Shell::Field field) {
        if (field == Shell::Field::screenshotNotice) refresh();
    });
    observer_ = followSettings(settings_, this, [this] { refresh(); });
    refresh();
}

ToolsView::~ToolsView() { settings_.removeObserver(observer_); }

void ToolsView::refresh() {
    clicks_->setOn(settings_.showClicks());
    keys_->setOn(settings_.showKeys());
    draw_->setOn(settings_.drawingBar());
    permission_->setVisible(settings_.showKeys() && !overlay_.keysTrusted());
    const bool anyOverlay = settings_.showClicks() || settings_.showKeys() || settings_.drawingBar();
    const bool warn = anyOverlay && !OverlayCenter::supports(settings_.mode());
    modeWarning_->setVisible(warn);
    if (warn)
        modeWarning_->setText(qLf("Režiimis „%@“ salvestatakse ainult akna sisu – need ei tule salvestusse. Kasuta "
                                  "„Kogu ekraan“ või „Ala“.",
                                  label(settings_.mode())));
    const auto message = shell_.screenshotMessage();
    screenshotMessage_->setVisible(message.has_value());
    screenshotMessage_->setText(qs(message.value_or("")));
}

bool ToolsView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void ToolsView::fitHeight() {
    // Wrapped texts need the height for this width; a popover sized from the plain size hint would
    // spread its rows apart or cut them off.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed == height() && minimumHeight() == needed) return;
    setFixedHeight(needed);
    QWidget* host = window();
    if (host == this) return;
    const QRect before = host->geometry();
    host->adjustSize();
    if (!host->isVisible()) return;
    // A popover opened above its anchor grows upwards, one opened below grows downwards; both stay on screen.
    const QWidget* anchor = host->parentWidget();
    int top = host->y();
    if (anchor && before.bottom() < anchor->mapToGlobal(QPoint(0, 0)).y()) top = before.bottom() + 1 - host->height();
    if (const QScreen* screen = host->screen()) {
        const QRect room = screen->availableGeometry();
        top = std::max(room.top(), std::min(top, room.bottom() + 1 - host->height()));
    }
    if (top != host->y()) host->move(host->x(), top);
}

void ToolsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitHeight();
    findLatest();
    overlay_.refreshTrust();
    trustTimer_.start();
}

void ToolsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    trustTimer_.stop();
}

void ToolsView::findLatest() {
    QPointer<ToolsView> self(this);
    spawn(lookForLatest(settings_.saveFolder()), [self] { return !self.isNull(); });
}

Task<void> ToolsView::lookForLatest(std::filesystem::path folder) {
    auto found = co_await Share::latestAsync(std::move(folder));
    showLatest(std::move(found));
}

void ToolsView::showLatest(std::optional<std::filesystem::path> file) {
    latest_ = std::move(file);
    latestKnown_ = true;
    // File names are shown as they are, never read as markup.
    shareDetail_->setText(latest_ ? qLf("Viimane: %@", latest_->filename().string()) : qL("Salvestusi veel ei ole"));
    share_->setFile(latest_);
}

}  // namespace korvanto
