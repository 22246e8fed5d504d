// The peer of the monitor's CPU bench: a bare Qt window of the monitor's
// size that shows and then does nothing.
#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    const int width = argc > 1 ? std::atoi(argv[1]) : 720;
    const int height = argc > 2 ? std::atoi(argv[2]) : 580;
    window.setFixedSize(width, height);
    window.setWindowTitle("peer");
    window.show();
    return app.exec();
}
