// A program that claims the single instance named on its command line, for the tests: the
// running copy prints "primary" and then "restore" for each request, ending after the first; a
// later copy prints "handed over" and exits 3, or "failed" and exits 4.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "app/single_instance.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) return 2;
    app::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    QString error;
    switch (instance.claim(&error, 3000)) {
        case app::SingleInstance::Role::HandedOver:
            std::printf("handed over\n");
            return 3;
        case app::SingleInstance::Role::Failed:
            std::printf("failed: %s\n", error.toLocal8Bit().constData());
            return 4;
        case app::SingleInstance::Role::Primary:
            break;
    }
    instance.onRestoreRequest = [] {
        std::printf("restore\n");
        std::fflush(stdout);
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
    };
    std::printf("primary\n");
    std::fflush(stdout);
    // Bounded: a test that dies leaves no copy running for long.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(5); });
    return QCoreApplication::exec();
}
