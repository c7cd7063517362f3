#pragma once
// The application's own windows and their capture mark. Every top-level window of ours (the panel, its
// popovers and menus, the settings and recordings windows) carries `_LUMBREVIX_CAPTURE` = 0 from its first
// map, so the capture path leaves it out of recordings and pictures; a window that must be recorded (the
// camera bubble, the drawing layer) is exempted and marked 1.
//
// Main thread; one registry per application, watching every widget shown.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvanto {

class OwnWindowRegistry : public QObject {
    Q_OBJECT
public:
    static constexpr const char* captureProperty = "_LUMBREVIX_CAPTURE";

    explicit OwnWindowRegistry(QObject* parent = nullptr);
    ~OwnWindowRegistry() override;

    // A window that captures must show (marked 1 instead of 0).
    void exempt(QWidget* window);
    // X ids of our visible top-level windows that captures leave out.
    std::vector<std::uint32_t> hiddenFromCapture() const;
    // The mark a window carries (nullopt: none).
    static std::optional<std::uint32_t> mark(std::uint32_t window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void markWindow(QWidget* window);
    QSet<QWidget*> exempt_;
    std::vector<QPointer<QWidget>> windows_;
};

}  // namespace korvanto
