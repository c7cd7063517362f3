#include "app/KorvantoUI/kit/LocalizedRoot.h"

#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

void applyInterfaceLocale(const std::string& localeName) { QLocale::setDefault(QLocale(QString::fromStdString(localeName))); }

LocalizedRoot::LocalizedRoot(Builder build, QWidget* parent) : QWidget(parent), builder_(std::move(build)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    this->build();
    QPointer<LocalizedRoot> self(this);
    // The localizer announces before the new language takes effect: look one turn later.
    observer_ = Localizer::shared().addObserver([self] {
        QTimer::singleShot(0, [self] {
            if (self) self->follow();
        });
    });
}

LocalizedRoot::~LocalizedRoot() { Localizer::shared().removeObserver(observer_); }

void LocalizedRoot::follow() {
    if (Localizer::shared().language() == language_) return;
    build();
}

void LocalizedRoot::build() {
    language_ = Localizer::shared().language();
    applyInterfaceLocale(Localizer::shared().locale());
    if (content_) {
        layout()->removeWidget(content_);
        delete content_.data();
    }
    content_ = builder_ ? builder_() : nullptr;
    if (content_) layout()->addWidget(content_);
    Q_EMIT rebuilt();
}

}  // namespace korvanto
