#pragma once
// The redaction editor's sensitive-text search in its region column: the finder panel (`finder`: the
// start button, the progress row with its cancel button, the result with its bulk actions) and the list
// of suggestion rows (each with its kind, the text as recognized, its time, "Lisa" and a skip button).
//
// Both follow a `RedactSuggestions` model and call its operations; they hold no state of their own. The
// editor window places the panel between its empty-state sentence and its scroll area, and the list at
// the top of the scroll area's content, above the region rows. Main thread only.

#include <QWidget>

#include <functional>
#include <vector>

#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/redaction/RedactSuggestions.h"
#include "app/KorvantoUI/kit/Palette.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace korvanto {

class PillButton;

// What the two views read from, and ask of, the editor beside the suggestions model.
struct SuggestionEditorSide {
    std::function<bool()> ready;       // the start button works only then
    std::function<bool()> isPicture;   // rows without time and without the jump
    std::function<double()> duration;  // seconds
    std::function<void(double)> seek;  // the playhead and the preview move there
};

class SuggestionFinderPanel : public QWidget {
    Q_OBJECT
public:
    SuggestionFinderPanel(const Palette& p, RedactSuggestions& model, SuggestionEditorSide editor,
                          QWidget* parent = nullptr);
    // Re-reads the editor's side (its phase changed).
    void refresh();

private:
    void show(const RedactSuggestions::Finding& finding);

    Palette p_;
    RedactSuggestions& model_;
    SuggestionEditorSide editor_;
    QStackedLayout* pages_ = nullptr;
    PillButton* start_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QWidget* countRow_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* none_ = nullptr;
    QLabel* more_ = nullptr;
    std::vector<Watch> watches_;
};

class SuggestionList : public QWidget {
    Q_OBJECT
public:
    SuggestionList(const Palette& p, RedactSuggestions& model, SuggestionEditorSide editor, QWidget* parent = nullptr);

private:
    void rebuild(const std::vector<SensitiveHit>& hits);

    Palette p_;
    RedactSuggestions& model_;
    SuggestionEditorSide editor_;
    QVBoxLayout* rows_ = nullptr;
    std::vector<Watch> watches_;
};

// One suggestion: a rounded orange outline, its kind, text and time, "Lisa" and the skip button; a click
// elsewhere on it seeks (not for a picture).
class SuggestionRow : public QWidget {
    Q_OBJECT
public:
    SuggestionRow(const Palette& p, const SensitiveHit& hit, int number, bool isPicture, double duration,
                  QWidget* parent = nullptr);

    // A recognized text made fit for one line: control characters and line breaks become spaces.
    static QString oneLine(const std::string& text);

Q_SIGNALS:
    void addClicked();
    void skipClicked();
    void rowClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace korvanto
