// The About tab: the product, its version and commit as built, how recordings survive, the sessions
// folder (selectable) and the application's identifier. It changes nothing.

#include <QLabel>
#include <QVBoxLayout>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/settings/SettingsView.h"

#ifndef LUMBREVIX_VERSION
#define LUMBREVIX_VERSION "?"
#endif
#ifndef LUMBREVIX_COMMIT
#define LUMBREVIX_COMMIT "?"
#endif

namespace korvanto {

QWidget* makeAboutTab(const Palette& p, SettingsDeps& deps) {
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto add = [&](const QString& id, const QString& text, qreal size, const QColor& colour, bool wrap,
                   QFont::Weight weight = QFont::Normal) {
        auto* label = new QLabel(text, tab);
        label->setObjectName(id);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(wrap);
        label->setFont(pixelFont(size, weight));
        setTextColour(label, colour);
        stack->addWidget(label);
        return label;
    };
    add("about.name", qs(Product::name), 22, p.text, false, QFont::DemiBold);
    add("about.version", qLf("Versioon %1$@ (%2$@)", std::string(LUMBREVIX_VERSION), std::string(LUMBREVIX_COMMIT)), 12,
        p.why, false);
    add("about.safety",
        qLf("Pilt ja heli kirjutatakse kettale iga sekund. Kui rakendus jookseb kokku või suletakse "
            "sunniviisiliselt, taastab %@ järgmisel käivitamisel kettale jõudnud salvestuse ja näitab selle "
            "pikkust. Maci enda kokkujooksmise või voolukatkestuse puhul ei ole taastamist testitud.",
            Product::name),
        13, p.text, true);
    add("about.pause",
        qL("Paus ei riku faili: kõik allikad kasutavad sama kella ja pausi algus ning lõpp võetakse sinu klõpsu "
           "hetkest."),
        13, p.text, true);
    add("about.privacy", qL("Salvestused ja pildid jäävad sinu Maci ning rakendus ei kogu kasutusstatistikat."), 12,
        p.why, true);
    const std::string root = deps.model ? deps.model->storage().sessionsRoot.string() : std::string();
    QLabel* folder = add("about.sessionsRoot", qLf("Töökaust (taastamiseks): %@", root), 11.5, p.why, true);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    add("about.bundleID", qs(Product::bundleID), 11, p.why, false);
    stack->addStretch(1);
    return tab;
}

}  // namespace korvanto
