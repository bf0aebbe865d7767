#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/single_instance.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using test_support::show_active;

const char interface_name[] = "morvalen.SourceCorrelate";

struct Edit {
    QString filename;
    int page, x, y;
};

// An editor's end of the bus: edit signals as they arrive.
class EditListener : public QObject {
    Q_OBJECT

public:
    QVector<Edit> seen;

public slots:
    void edit(const QString &filename, int page, int x, int y) {
        seen.push_back({filename, page, x, y});
    }
};

// Restores the current directory the test changed.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const QString &dir) : old(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~ScopedCurrentDir() { QDir::setCurrent(old); }

private:
    QString old;
};

}  // namespace

// The adaptor of a window in this process, spoken to over the session bus
// through a second connection of its own, as an editor would: every call and
// signal passes the bus daemon.
class TestSourceCorrelate : public QObject {
    Q_OBJECT

    QString dir;
    QString a, other, link, edit_file;
    QDBusConnection editor{QString()};
    QString service;

    // A call from the editor's connection. The reply is awaited in the event
    // loop, which the window needs to answer, and arrives after everything
    // the window sent before it.
    QDBusMessage call(const QString &method, const QVariantList &args = {},
                      const QString &interface = interface_name) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, "/", interface, method);
        message.setArguments(args);
        QDBusPendingCallWatcher watcher(editor.asyncCall(message));
        QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
        if (!watcher.isFinished()) {
            done.wait(60000);
        }
        return watcher.reply();
    }

    static int page_of(Viewer &viewer) { return viewer.get_canvas()->get_layout()->get_page(); }

    // The process's resident memory, from /proc.
    static qint64 resident_bytes() {
        QFile statm("/proc/self/statm");
        if (!statm.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() * 4096 : -1;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus");
        editor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "editor");
        QVERIFY(editor.isConnected());
        service = QString("morvalen.pid%1").arg(QCoreApplication::applicationPid());

        dir = test_support::scratch_dir() + "/correlate";
        QVERIFY(QDir().mkpath(dir));
        a = PdfBuilder::numbered(6).write(dir + "/a.pdf");
        other = PdfBuilder::numbered(8).write(dir + "/other.pdf");
        QVERIFY(!a.isEmpty() && !other.isEmpty());
        link = dir + "/link.pdf";
        QVERIFY(QFile::link("a.pdf", link));
        PdfBuilder pdf;
        pdf.page(600, 800).text(72, 100, 12, "click here");
        edit_file = pdf.write(dir + "/edit.pdf");
        QVERIFY(!edit_file.isEmpty());
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus("editor"); }

    // The interface as the bus describes it: members, argument names and
    // D-Bus types, and nothing more.
    void interface() {
        Viewer viewer(a);
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(service));

        const QDBusMessage reply = call("Introspect", {}, "org.freedesktop.DBus.Introspectable");
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QDomDocument xml;
        QVERIFY(xml.setContent(reply.arguments().value(0).toString()));
        QStringList members;
        const QDomNodeList interfaces = xml.documentElement().elementsByTagName("interface");
        for (int i = 0; i < interfaces.size(); ++i) {
            const QDomElement element = interfaces.at(i).toElement();
            if (element.attribute("name") != interface_name) {
                continue;
            }
            for (QDomElement member = element.firstChildElement(); !member.isNull();
                 member = member.nextSiblingElement()) {
                QString text = member.tagName() + " " + member.attribute("name") + "(";
                for (QDomElement arg = member.firstChildElement("arg"); !arg.isNull();
                     arg = arg.nextSiblingElement("arg")) {
                    text += QString(" %1 %2 %3")
                                .arg(arg.attribute("direction", "-"), arg.attribute("type"),
                                     arg.attribute("name", "-"));
                }
                members << text + " )";
            }
        }
        members.sort();
        const QStringList expected{
            "method filepath( out s - )",
            "method focus( )",
            "method reload( )",
            "method synctex_forward( out s - in s filename in i line in i column in s texfile )",
            "method view( in s filename in i page in d x in d y )",
            "method view_target( in s filename in i page in ad boxes )",
            "signal edit( out s filename out i page out i x out i y )",
        };
        QCOMPARE(members, expected);
    }

    void view_data() {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("shown");  // the file held afterwards
        QTest::addColumn<int>("shown_page");
        QTest::newRow("another file") << other << 4 << other << 4;
        QTest::newRow("the current file through a symbolic link") << link << 4 << a << 4;
        QTest::newRow("file URL of another document")
            << QUrl::fromLocalFile(other).toString() << 4 << other << 4;
        QTest::newRow("http URL") << "http://127.0.0.1:9/other.pdf" << 4 << a << 4;
        QTest::newRow("negative page") << other << -1 << a << 2;
    }

    void view() {
        QFETCH(QString, filename);
        QFETCH(int, page);
        QFETCH(QString, shown);
        QFETCH(int, shown_page);

        Viewer viewer(a);
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        viewer.get_canvas()->get_layout()->scroll_page(2, false);

        const QDBusMessage reply = call("view", {filename, page, 0.0, 0.0});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // Opening would hold the link's own path: the same file stays as it was.
        QCOMPARE(viewer.get_res()->get_file(), shown);
        // Another file is opened in the background, and the view moves then.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.get_res()->is_loading(), 20000);
        QCOMPARE(page_of(viewer), shown_page);
        QCOMPARE(viewer.get_res()->get_page_count(), shown == other ? 8 : 6);
        QCOMPARE(viewer.windowTitle(),
                 QFileInfo(shown).fileName() + QString::fromUtf8(" \u2014 morvalen"));
    }

    // An editor that sends view calls faster than documents open: the calls
    // that come while one opens are merged, the window keeps answering
    // filepath at once, ends on the last call's file and page, and its
    // memory comes back to its level.
    void view_flood() {
        Viewer viewer(a);
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        // The level: both documents opened once, so that what stays
        // allocated after the first opening is counted in it.
        for (const QString &file : {other, a}) {
            QCOMPARE(call("view", {file, 1, 0.0, 0.0}).type(), QDBusMessage::ReplyMessage);
            QTRY_VERIFY_WITH_TIMEOUT(!viewer.get_res()->is_loading(), 20000);
        }
        QTest::qWait(200);
        const qint64 level = resident_bytes();
        QVERIFY(level > 0);

        constexpr int calls = 200;
        std::vector<std::unique_ptr<QDBusPendingCallWatcher>> replies;
        for (int i = 0; i < calls; ++i) {
            QDBusMessage message =
                QDBusMessage::createMethodCall(service, "/", interface_name, "view");
            message.setArguments({i % 2 == 0 ? other : a, i % 5, 0.0, 0.0});
            replies.push_back(std::make_unique<QDBusPendingCallWatcher>(editor.asyncCall(message)));
        }
        // Answered while the calls are being served.
        const QDBusMessage path = call("filepath");
        QCOMPARE(path.type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(),
                                             [](const auto &r) { return r->isFinished(); }),
                                 60000);
        for (const auto &reply : replies) {
            QVERIFY(!reply->isError());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.get_res()->is_loading(), 20000);
        QCOMPARE(viewer.get_res()->get_file(), a);
        QCOMPARE(viewer.get_res()->get_page_count(), 6);
        QCOMPARE(page_of(viewer), (calls - 1) % 5);
        // Abandoned loads are deleted a few tens of milliseconds apart.
        QTRY_VERIFY_WITH_TIMEOUT(resident_bytes() <= level * 3 / 2, 20000);
    }

    // The path is held as given; filepath makes it absolute and edit does not.
    void filepath_and_edit_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("edits");
        QTest::newRow("Control") << int(Qt::ControlModifier) << 1;
        QTest::newRow("Control and Shift") << int(Qt::ControlModifier | Qt::ShiftModifier) << 0;
        QTest::newRow("no modifier") << int(Qt::NoModifier) << 0;
    }

    void filepath_and_edit() {
        QFETCH(int, modifiers);
        QFETCH(int, edits);

        ScopedCurrentDir current(dir);
        Viewer viewer("edit.pdf");
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        EditListener listener;
        QVERIFY(editor.connect(service, "/", interface_name, "edit", &listener,
                               SLOT(edit(QString, int, int, int))));

        // Also makes sure the bus has the listener's match rule before the click.
        QDBusMessage reply = call("filepath");
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.signature(), QString("s"));
        QCOMPARE(reply.arguments().value(0).toString(), edit_file);

        // Where the single layout puts the 600 x 800 page: a·H wide, truncated,
        // and centred, when the canvas is wider than the page.
        Canvas *canvas = viewer.get_canvas();
        const int w = canvas->width(), h = canvas->height();
        QVERIFY2(double(w) / h > 0.75, "the window is expected to be wider than the page");
        const int pw = int(0.75f * h);
        const int x0 = (w - pw) / 2;
        const double points_per_pixel = 600.0 / pw;
        // A pixel whose page point is not close to a half, so that rounding
        // has one answer.
        QPoint pixel(x0 + pw / 6, h / 4);
        auto fraction = [](double value) { return value - std::floor(value); };
        while (std::abs(fraction((pixel.x() - x0) * points_per_pixel) - 0.5) < 0.1) {
            pixel.rx() += 1;
        }
        while (std::abs(fraction(pixel.y() * (800.0 / h)) - 0.5) < 0.1) {
            pixel.ry() += 1;
        }
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), pixel);

        // Whatever the click sent is on its way before this reply.
        reply = call("filepath");
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(listener.seen.size(), edits);
        if (edits == 1) {
            const Edit &edit = listener.seen.first();
            QCOMPARE(edit.filename, QString("edit.pdf"));
            QCOMPARE(edit.page, 0);
            QCOMPARE(edit.x, int(std::floor((pixel.x() - x0) * points_per_pixel + 0.5)));
            QCOMPARE(edit.y, int(std::floor(pixel.y() * (800.0 / h) + 0.5)));
        }
        QVERIFY(editor.disconnect(service, "/", interface_name, "edit", &listener,
                                  SLOT(edit(QString, int, int, int))));
    }
};

MORVALEN_TEST(TestSourceCorrelate)

#include "test_source_correlate.moc"
