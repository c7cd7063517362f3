// A small Qt window for end-to-end tests of accessibility lookups: a button, a text field and a password
// field. Once it is shown and placed it prints one line with its window id and the centres of its three
// widgets in root coordinates: "ready <window> <button x> <y> <text x> <y> <password x> <y>".

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Proovaken");
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("Vajuta");
    auto* text = new QLineEdit;
    text->setAccessibleName("Nimi");
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName("Salasõna");
    layout->addWidget(button);
    layout->addWidget(text);
    layout->addWidget(password);
    window.setGeometry(300, 200, 320, 200);
    window.show();
    window.raise();
    window.activateWindow();
    QTimer::singleShot(700, [&] {
        auto centre = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
        QPoint b = centre(button), t = centre(text), p = centre(password);
        std::printf("ready %llu %d %d %d %d %d %d\n", static_cast<unsigned long long>(window.winId()), b.x(), b.y(),
                    t.x(), t.y(), p.x(), p.y());
        std::fflush(stdout);
    });
    return app.exec();
}
