#include "app/KorvantoUI/library/LibraryServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <algorithm>

#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto::LibraryServices {

namespace fs = std::filesystem;

LibraryStore::Services forDesktop() {
    auto services = LibraryStore::Services::standard();
    services.pictureThumbnail = [](const fs::path& file) { return pictureThumbnail(file); };
    services.askReference = askReference;
    return services;
}

std::optional<media::RgbaImage> pictureThumbnail(const fs::path& file, int max) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > max || size.height() > max))
        reader.setScaledSize(size.scaled(max, max, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.width() > max || image.height() > max)
        image = image.scaled(max, max, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    media::RgbaImage out;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(image.constScanLine(y), out.width * 4, out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4);
    return out;
}

std::optional<fs::path> askReference(const RecordingItem& item, const ForeignRepair::Failure& failure) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setObjectName("repair.reference");
    Dialogs::prepare(dialog, QApplication::activeWindow());
    dialog.setWindowTitle(qL("Vali sama rakenduse terve salvestus näidiseks"));
    dialog.setLabelText(QFileDialog::Accept, qL("Kasuta näidisena"));
    dialog.setLabelText(QFileDialog::Reject, qL("Tühista"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(qL("Filmid") + " (*.mp4 *.MP4 *.mov *.MOV *.m4v *.M4V)");
    dialog.setDirectory(QString::fromStdString(item.url.parent_path().string()));
    QString message;
    if (failure.kind == ForeignRepair::Failure::Kind::referenceMismatch)
        message = qL("Kõrvalolevad salvestused ei sobinud näidiseks.") + " ";
    message += qL("Vali sama rakenduse terve salvestus näidiseks.") + " " +
               qL("Rikutud failil puudub sisukord; sama rakendusega tehtud korras salvestus näitab, kuidas pilt ja heli "
                  "on kokku pandud.");
    auto* label = new QLabel(message, &dialog);
    label->setObjectName("repair.reference.message");
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    QApplication::setActiveWindow(&dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const auto files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return fs::path(files.front().toStdString());
}

}  // namespace korvanto::LibraryServices
