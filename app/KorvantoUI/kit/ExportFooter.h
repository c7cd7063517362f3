#pragma once
// The export footer the zoom and redaction editors share. Three states, one shown at a time: while the
// export runs, the progress bar, the percent, the time left and "Katkesta"; when it is done, a check and
// the copy's name (wrapping over the footer's width, not shortened) over the editor's buttons; otherwise
// the failure or cancel line over the action row, which holds the new file's name and the editor's
// actions. The parts are named by the editor's prefix: `prefix.progress`, `.eta`, `.cancel`, `.done`,
// `.reveal`, `.error`, `.cancelled`, `.newFile`.
//
// An editor derives its footer from this one: it adds its buttons to `doneRow_` and `actionRow_`, keeps
// its close and export buttons in `doneClose_`, `close_` and `export_`, and refreshes with `showState`
// and `showNewFile`. Main thread.

#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>

#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "app/KorvantoUI/kit/Palette.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QProgressBar;

namespace korvanto {

class ElidedLabel;
class PillButton;

class ExportFooter : public QWidget {
    Q_OBJECT
public:
    using Export = ZoomEditorModel::Export;

    // The export button when shown and enabled.
    QAbstractButton* activeExportButton() const;
    // The close button that is shown now.
    QAbstractButton* activeCloseButton() const;

protected:
    // `spacing` between the footer's rows, `actionSpacing` between the action row's parts.
    ExportFooter(const Palette& p, std::string prefix, int spacing, int actionSpacing, QWidget* parent);

    // The editor's export as it is now, what it says of a finished copy (its done line), and how it
    // cancels its running export.
    virtual const Export& exportState() const = 0;
    virtual QString doneText(const std::filesystem::path& file) const = 0;
    virtual void cancelExport() = 0;

    // A tile-coloured pill named `prefix.name`.
    PillButton* pill(const QString& text, const std::string& name, QWidget* parent) const;
    // "Näita kaustas" for the done row: shows the finished copy in its folder.
    PillButton* revealPill();
    // Shows the row of `state`; `pass` is the running export's pass, for its time left. True when the
    // action row shows, for the editor to refresh its own parts of it.
    bool showState(const Export& state, int pass);
    // The new file's name line; hidden without one.
    void showNewFile(const std::optional<std::filesystem::path>& file);

    const Palette p_;
    const std::string prefix_;
    QWidget* running_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* eta_ = nullptr;
    QWidget* done_ = nullptr;
    QHBoxLayout* doneRow_ = nullptr;
    ElidedLabel* doneText_ = nullptr;
    QWidget* other_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* cancelled_ = nullptr;
    QWidget* actions_ = nullptr;
    QHBoxLayout* actionRow_ = nullptr;
    ElidedLabel* newFile_ = nullptr;
    PillButton* doneClose_ = nullptr;
    PillButton* close_ = nullptr;
    PillButton* export_ = nullptr;
};

}  // namespace korvanto
