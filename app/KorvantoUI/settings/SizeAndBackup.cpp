// The size table (expected size of ten minutes per resolution and quality; a click chooses both) and
// the backup row with the list of backups under it.

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/KorvantoApp/backup/BackupRowText.h"
#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/Quality.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/WrappedLabel.h"
#include "app/KorvantoUI/library/BackupsView.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "platform/exec/Task.h"

namespace korvanto {
namespace {

// One cell: its text centred on a rounded rectangle, `onTile` on `tileOn` when selected.
class SizeCell : public QAbstractButton {
public:
    SizeCell(const Palette& p, QWidget* parent) : QAbstractButton(parent), p_(p) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void show(const QString& text, bool selected) {
        if (text == text_ && selected == selected_) return;
        text_ = text;
        selected_ = selected;
        setText(text);
        setProperty("selected", selected);
        setProperty("value", text);
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics m(font(selected_));
        return {m.horizontalAdvance(text_) + 12, m.height() + 8};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, selected_ ? p_.tileOn : p_.tile);
        painter.setPen(selected_ ? p_.onTile : p_.text);
        painter.setFont(font(selected_));
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    static QFont font(bool selected) {
        return pixelFont(12, selected ? QFont::DemiBold : QFont::Normal);
    }
    Palette p_;
    QString text_;
    bool selected_ = false;
};

Task<void> backUpThen(std::shared_ptr<RecorderModel> model, std::function<void()> done) {
    Task<void> making = model->backupNow(false);
    co_await making;
    done();
}

}  // namespace

QWidget* makeSizeTable(const Palette& p, SettingsDeps& deps) {
    AppSettings& s = deps.settings;
    std::shared_ptr<RecorderModel> model = deps.model;
    auto* table = new QWidget;
    table->setObjectName("settings.sizeTable");
    auto* stack = new QVBoxLayout(table);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(4);
    auto* heading = new WrappedLabel(table);
    heading->setObjectName("size.heading");
    heading->setFont(pixelFont(11.5));
    setTextColour(heading, p.why);
    stack->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    auto* corner = new QLabel(table);
    corner->setFixedWidth(80);
    grid->addWidget(corner, 0, 0);
    const auto qualities = allCases<Quality>();
    const auto resolutions = allCases<Resolution>();
    for (std::size_t c = 0; c < qualities.size(); ++c) {
        auto* head = new QLabel(qs(label(qualities[c])), table);
        head->setAlignment(Qt::AlignCenter);
        head->setFont(pixelFont(11.5, QFont::Medium));
        setTextColour(head, p.label);
        grid->addWidget(head, 0, static_cast<int>(c) + 1);
    }
    std::vector<std::tuple<Resolution, Quality, SizeCell*>> cells;
    for (std::size_t r = 0; r < resolutions.size(); ++r) {
        auto* name = new QLabel(qs(label(resolutions[r])), table);
        name->setFixedWidth(80);
        name->setFont(pixelFont(12));
        setTextColour(name, p.text);
        grid->addWidget(name, static_cast<int>(r) + 1, 0);
        for (std::size_t c = 0; c < qualities.size(); ++c) {
            auto* cell = new SizeCell(p, table);
            const Resolution res = resolutions[r];
            const Quality q = qualities[c];
            cell->setObjectName(QStringLiteral("size.%1.%2").arg(qs(rawValue(res)), qs(rawValue(q))));
            QObject::connect(cell, &QAbstractButton::clicked, table, [&s, res, q] {
                s.resolution.set(res);
                s.quality.set(q);
            });
            grid->addWidget(cell, static_cast<int>(r) + 1, static_cast<int>(c) + 1);
            cells.emplace_back(res, q, cell);
        }
    }
    stack->addLayout(grid);

    auto refresh = [&s, model, heading, cells] {
        heading->setText(qLf("Faili suurus 10 minuti kohta (%@ kaadrit, praegune ekraan). See on ülempiir: tavaline "
                             "töölaud jääb palju väiksemaks; kui pilt muutub nii kiiresti, et piir ei peaks (nt "
                             "müra), jätab %@ kaadreid vahele.",
                             s.fps(), Product::name));
        for (const auto& [res, q, cell] : cells)
            cell->show(qs(SizeEstimate::text(model->estimatedBytes(600, res, q))),
                       s.resolution() == res && s.quality() == q);
    };
    refresh();
    // Preferences are told before a value is held, and the controller's fields change in bursts: one
    // refresh a turn later.
    auto queued = std::make_shared<bool>(false);
    QPointer<QWidget> alive(table);
    auto later = [alive, queued, refresh] {
        if (*queued) return;
        *queued = true;
        QTimer::singleShot(0, alive, [alive, queued, refresh] {
            *queued = false;
            if (alive) refresh();
        });
    };
    const auto observer = s.addObserver(later);
    QObject::connect(table, &QObject::destroyed, [&s, observer] { s.removeObserver(observer); });
    watchAny(*model, later, {false}).bindTo(table);
    return table;
}

QWidget* makeBackupRow(const Palette& p, SettingsDeps& deps) {
    std::shared_ptr<RecorderModel> model = deps.model;
    AppSettings& s = deps.settings;
    auto* box = new QWidget;
    box->setObjectName("settings.backup");
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* buttons = new QWidget(box);
    auto* pair = new QHBoxLayout(buttons);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(6);
    auto* now = new QPushButton(qL("Tee kohe"), buttons);
    now->setObjectName("backup.now");
    auto* restore = new QPushButton(qL("Taasta…"), buttons);
    restore->setObjectName("backup.restore");
    pair->addWidget(now);
    pair->addWidget(restore);
    auto* row = new SettingRow(p, qL("Varukoopia"), QString(), buttons, box);
    row->setObjectName("row.backup");
    stack->addWidget(row);

    auto confirm = [&deps, box](const BackupInfo& info) {
        return deps.dialogs.confirm &&
               deps.dialogs.confirm(box, qLf("Taastan varukoopiast %@?", BackupRowText::when(info.date)),
                                    qL("Seaded asenduvad varukoopias olevatega. Salvestuste märkmed pannakse tagasi "
                                       "ainult sinna, kus need puuduvad või on rikutud. Videofaile see ei puuduta."),
                                    qL("Taasta"), qL("Tühista"));
    };
    // The backups there are, newest first, listed under the row; its two buttons are the only controls.
    BackupsView::Actions actions;
    actions.saveFolder = [&s] { return s.saveFolder(); };
    auto busy = std::make_shared<bool>(false);
    auto setBusy = [now, restore, busy](bool on) {
        *busy = on;
        now->setEnabled(!on);
        restore->setEnabled(!on);
    };
    auto listHolder = std::make_shared<QPointer<BackupsView>>();
    auto backUpNow = [model, busy, setBusy, listHolder, now] {
        if (*busy) return;
        setBusy(true);
        QPointer<QPushButton> alive(now);
        spawn(backUpThen(model,
                         [alive, setBusy, listHolder] {
                             if (!alive) return;
                             setBusy(false);
                             if (*listHolder) (*listHolder)->reload();
                         }),
              whileAlive(model->weak()));
    };
    auto* list = new BackupsView(p, actions, box);
    list->setObjectName("settings.backups");
    *listHolder = list;
    stack->addWidget(list);

    QObject::connect(now, &QAbstractButton::clicked, box, backUpNow);
    QObject::connect(restore, &QAbstractButton::clicked, box, [&deps, model, box, confirm, listHolder] {
        if (!deps.dialogs.chooseFolder) return;
        const auto chosen = deps.dialogs.chooseFolder(box, qL("Vali varukoopia kaust (nimi on kuupäev ja kellaaeg)."),
                                                      LibraryBackup::folder(deps.settings.saveFolder()));
        if (!chosen) return;
        const auto info = LibraryBackup::info(*chosen);
        if (!info) {
            if (deps.dialogs.alert) deps.dialogs.alert(box, qLf("See kaust ei ole %@ varukoopia.", Product::name));
            return;
        }
        if (!confirm(*info)) return;
        model->restoreBackup(*chosen);
        if (*listHolder) (*listHolder)->reload();
    });

    auto refreshWhy = [row, model, &s] {
        row->setWhy(qs(BackupRowText::why(model->lastBackup(), s.saveFolder(), model->backupNotice())));
    };
    refreshWhy();
    watch(model->lastBackup, [refreshWhy](const auto&) { refreshWhy(); }, {false}).bindTo(row);
    watch(model->backupNotice, [refreshWhy](const auto&) { refreshWhy(); }, {false}).bindTo(row);
    watch(s.saveFolder, [row, model](const std::filesystem::path& folder) {
        row->setWhy(qs(BackupRowText::why(model->lastBackup(), folder, model->backupNotice())));
    }, {false}).bindTo(row);
    spawn(model->refreshBackupInfoInBackground(), whileAlive(model->weak()));
    return box;
}

}  // namespace korvanto
