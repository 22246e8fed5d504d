// The reference for the client's start: a bare Qt Widgets window with two
// web views loading the two pages the client's main window shows. Prints
// "loaded" once both have finished loading.
#include <QApplication>
#include <QHBoxLayout>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BIND_PAGE PURCHASE_PAGE\n", argv[0]);
        return 2;
    }
    // As the client does: root cannot use the engine's sandbox.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(960, 600);
    auto* layout = new QHBoxLayout(&window);
    int loaded = 0;
    for (int i = 1; i <= 2; ++i) {
        auto* view = new QWebEngineView(&window);
        layout->addWidget(view);
        QObject::connect(view, &QWebEngineView::loadFinished, [&loaded](bool) {
            if (++loaded == 2) {
                std::printf("loaded\n");
                std::fflush(stdout);
            }
        });
        view->load(QUrl(QString::fromLocal8Bit(argv[i])));
    }
    window.show();
    return app.exec();
}
