// Owns "morvalen.pid" + its own process id and the session bus names given
// as arguments, and never answers a call to them: once they are taken and
// "ready" is printed, the process stops itself until it is killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QStringList names =
        QStringList{QString("morvalen.pid%1").arg(QCoreApplication::applicationPid())} +
        app.arguments().mid(1);
    for (const QString &name : names) {
        if (!bus.registerService(name)) {
            std::fprintf(stderr, "cannot own %s\n", qPrintable(name));
            return 1;
        }
    }
    std::puts("ready");
    std::fflush(stdout);
    std::raise(SIGSTOP);
    return 0;
}
