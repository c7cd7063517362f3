#pragma once
// The root of every window's content that follows the interface language: it builds the content once
// and builds it anew (the only rebuild of a view) when the shared localizer switches to another
// language; the default QLocale follows the language too, so dates and numbers do.
//
// Main thread.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

namespace korvanto {

class LocalizedRoot : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*()>;
    explicit LocalizedRoot(Builder build, QWidget* parent = nullptr);
    ~LocalizedRoot() override;

    QWidget* content() const { return content_; }
    // Compares the localizer's language with the one the content was built in and rebuilds when they
    // differ (run by the localizer's announcement, one event-loop turn later).
    void follow();

Q_SIGNALS:
    void rebuilt();

private:
    void build();
    Builder builder_;
    QPointer<QWidget> content_;
    std::string language_;
    std::uint64_t observer_ = 0;
};

// QLocale of a localizer locale name ("en_GB", "es_ES", "et_EE").
void applyInterfaceLocale(const std::string& localeName);

}  // namespace korvanto
