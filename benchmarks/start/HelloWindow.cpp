// The peer of the start-to-first-frame benchmark: the smallest Qt Widgets
// window (a label in a window of the application's size).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Hello, world"));
    window.resize(900, 600);
    window.show();
    return QApplication::exec();
}
