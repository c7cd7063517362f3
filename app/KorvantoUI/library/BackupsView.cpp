#include "app/KorvantoUI/library/BackupsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <thread>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/Text.h"
#include "platform/exec/Executor.h"

namespace korvanto {

BackupsView::BackupsView(const Palette& p, Actions actions, QWidget* parent)
    : QWidget(parent), p_(p), actions_(std::move(actions)) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(8);
    auto* top = new QHBoxLayout;
    folder_ = new QLabel(this);
    folder_->setTextFormat(Qt::PlainText);
    folder_->setFont(pixelFont(11));
    setTextColour(folder_, p_.why);
    folder_->setObjectName("backup.folder");
    top->addWidget(folder_, 1);
    if (actions_.makeNow) {
        auto* make = new PillButton(qL("Tee varukoopia kohe"), p_.tileOn, p_.onTile, 18, this);
        make->setObjectName("backup.make");
        connect(make, &QAbstractButton::clicked, this, [this] {
            actions_.makeNow();
            reload();
        });
        top->addWidget(make);
    }
    stack->addLayout(top);
    empty_ = new QLabel(qL("Varukoopiaid veel ei ole."), this);
    setTextColour(empty_, p_.why);
    stack->addWidget(empty_);
    list_ = new QVBoxLayout;
    list_->setSpacing(0);
    stack->addLayout(list_);
    stack->addStretch(1);
}

void BackupsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void BackupsView::reload() {
    if (!actions_.saveFolder) return;
    const auto saveFolder = actions_.saveFolder();
    folder_->setText(qs(LibraryBackup::folder(saveFolder).string()));
    std::weak_ptr<int> alive = alive_;
    QPointer<BackupsView> self = this;
    auto main = MainExecutor::get();
    std::thread([saveFolder, alive, self, main] {
        auto found = std::make_shared<std::vector<BackupInfo>>(LibraryBackup::listIn(saveFolder));
        auto apply = [alive, self, found] {
            if (alive.lock() && self) self->showBackups(std::move(*found));
        };
        if (main) main->post(apply);
    }).detach();
}

void BackupsView::showBackups(std::vector<BackupInfo> backups) {
    backups_ = std::move(backups);
    while (auto* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    empty_->setVisible(backups_.empty());
    std::vector<std::chrono::system_clock::time_point> dates;
    for (const auto& backup : backups_) dates.push_back(backup.date);
    const std::vector<std::string> when = Library::distinctDateTexts(dates);
    for (std::size_t i = 0; i < backups_.size(); ++i) {
        const BackupInfo& backup = backups_[i];
        auto* row = new QWidget(this);
        const std::string name = backup.url.filename().string();
        row->setObjectName(qs("backup." + name));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 6, 0, 6);
        auto* date = new QLabel(qs(when[i]), row);
        date->setObjectName("backup.date");
        setTextColour(date, p_.text);
        layout->addWidget(date);
        QString what = backup.manifests == 1 ? qL("üks manifest") : qLf("%@ manifesti", backup.manifests);
        if (backup.hasSettings) what += ", " + qL("seaded");
        auto* details = new QLabel(what, row);
        setTextColour(details, p_.why);
        layout->addWidget(details, 1);
        list_->addWidget(row);
        if (!actions_.restore) continue;
        auto* restore = new PillButton(qL("Taasta"), p_.tile, p_.text, 18, row);
        restore->setObjectName(qs("backup.restore." + name));
        const BackupInfo info = backup;
        connect(restore, &QAbstractButton::clicked, this, [this, info] {
            bool go = false;
            if (actions_.confirm) {
                go = actions_.confirm(info);
            } else {
                QMessageBox box(QMessageBox::Question, qL("Taasta varukoopia"),
                                qLf("Taastan varukoopia %@ seaded ja rikutud manifestid. Salvestusi see ei muuda.",
                                    Library::dateText(info.date)),
                                QMessageBox::Yes | QMessageBox::No, this);
                Dialogs::prepare(box, this);
                go = box.exec() == QMessageBox::Yes;
            }
            if (go && actions_.restore) actions_.restore(info.url);
        });
        layout->addWidget(restore);
    }
    Q_EMIT listed();
}

}  // namespace korvanto
