// The application for the soak's sanitizer form: the real delegate (status item and menu, helper,
// multiview server, update checks), without the web engine, which the sanitizer build leaves out.
// The screens are owned here by plain animated windows in place of web pages, with the same
// decisions as the real owner (saved assignments, placement, SDI devices, the bridge's message
// table), and SDI copies of those windows. The soak drives them over a loopback control port
// (QX_SOAK_CONTROL_PORT) with the bridge's own messages, one JSON object a line:
//   {"open": key}             opens the key's screen (as a page's window.open does)
//   {"action": ...}           a bridge message; the answer is {"reply": value, "ms": t} or
//                             {"error": text, "ms": t}
#include "app/shell/AppDelegate.h"
#include "platform/OpenFileLimit.h"
#include "platform/TerminationSignals.h"
#include "platform/gui/ActivationPolicy.h"
#include "platform/gui/Alerts.h"
#include "screens/core/Displays.h"
#include "screens/core/Placement.h"
#include "screens/core/ScreenSettings.h"
#include "screens/core/ScreensBridge.h"
#include "sdi/SDIDevice.h"
#include "sdi/SDIOutput.h"
#include "sdi/WindowFrameSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <memory>

namespace {

using namespace qx;

// A screen's picture: its key and a bar that sweeps across every two seconds, redrawn at 60 Hz.
class ScreenWidget : public QWidget {
public:
    explicit ScreenWidget(QString key) : key_(std::move(key)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Screen ") + key_);
        auto* tick = new QTimer(this);
        tick->setTimerType(Qt::PreciseTimer);
        connect(tick, &QTimer::timeout, this, [this] { update(); });
        tick->start(16);
        clock_.start();
    }
    QString key() const { return key_; }
    // The window's pictures as the X server keeps them, for an SDI copy (this host's screens are
    // plain windows, not offscreen pages); null before the window has a native window.
    qx::SDIFrameSource* frameSource() {
        QWindow* handle = windowHandle();
        if (!handle)
            return nullptr;
        if (!source_ || sourceWindow_ != handle) {
            delete source_;
            source_ = new qx::WindowFrameSource(handle, this);
            sourceWindow_ = handle;
        }
        return source_;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x10, 0x20, 0x40));
        p.setPen(Qt::white);
        QFont f = font();
        // An eighth of the height, 135 pixels at 1080; the floor of 12 keeps the size positive, as
        // setPixelSize requires, in a very low window.
        f.setPixelSize(qMax(12, height() / 8));
        p.setFont(f);
        // Counts paints, not timer ticks: update() only schedules a repaint, and several requests
        // can merge into one.
        p.drawText(rect(), Qt::AlignCenter, key_ + QStringLiteral("\n") + QString::number(++frames_));
        const int bar = width() / 8;
        // The position comes from the clock, so late ticks make the bar jump but not slow down. At
        // 500 ms in a window 1920 wide, t is 0.25, the bar is 240 wide and its left edge is at
        // 0.25 * 1680 = 420.
        const double t = double(clock_.elapsed() % 2000) / 2000.0;
        p.fillRect(int(t * (width() - bar)), height() * 9 / 10, bar, height() / 30, QColor(0xff, 0xcc, 0x33));
    }

private:
    QString key_;
    QElapsedTimer clock_;
    qx::WindowFrameSource* source_ = nullptr;
    QPointer<QWindow> sourceWindow_;
    quint64 frames_ = 0;
};

class SoakScreens : public QObject, public ScreensBridge::Host {
public:
    SoakScreens() {
        // Queued, so that applyAll() runs from the event loop after Qt has finished announcing the
        // change, not in the middle of it.
        connect(qGuiApp, &QGuiApplication::screenAdded, this, &SoakScreens::applyAll, Qt::QueuedConnection);
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &SoakScreens::applyAll, Qt::QueuedConnection);
    }
    ~SoakScreens() override {
        // Copies go before the windows they were started on.
        for (const QString& key : running_.keys())
            running_.remove(key);
        for (ScreenWidget* w : open_)
            delete w;
    }

    void openScreen(const QString& key) {
        // One window a key: opening a key again leaves its window and placement as they are.
        if (open_.contains(key))
            return;
        auto* w = new ScreenWidget(key);
        open_.insert(key, w);
        // destroyed is emitted from ~QObject, when the ScreenWidget part no longer exists. So the
        // key is captured here and w is only compared as an address, never dereferenced.
        connect(w, &QObject::destroyed, this, [this, key, w] {
            if (open_.value(key) == w) {
                running_.remove(key);
                open_.remove(key);
            }
        });
        apply(*w, ScreenSettings::assignment(key));
    }

    QStringList openKeys() const override { return open_.keys(); }
    QList<QVariantMap> displays() const override { return Displays::entries(nullptr); }
    // The choice is stored before the window is looked up, so a key that isn't open yet gets it in
    // openScreen() later. No assignment back from store() means that an open window closes.
    void assign(const QString& key, const QString& display, const std::optional<QString>& mode) override {
        const std::optional<ScreenSettings::Assignment> a = ScreenSettings::store(key, display, mode, sdiModes());
        ScreenWidget* w = open_.value(key);
        if (!w)
            return;
        if (a)
            apply(*w, *a);
        else
            w->close();
    }
    void close(const QString& key) override {
        if (ScreenWidget* w = open_.value(key))
            w->close();
    }
    bool reveal(const std::optional<QString>&, const std::optional<QString>&, const std::optional<QString>&) override {
        return false;
    }
    QList<SDIDevice> sdiDevices() const override { return SDIDevices::list(); }
    QStringList sdiModes() const override { return SDIModes::offered(); }
    QString savedMode(const QString& key) const override { return ScreenSettings::savedMode(key); }
    // Lists only keys with an SDI copy; a screen on an ordinary display has no entry.
    QList<std::pair<QString, SDIStatus>> sdiStatus() override {
        QList<std::pair<QString, SDIStatus>> list;
        for (const auto& [key, output] : running_.entries())
            list.append({key, output->status()});
        return list;
    }
    std::optional<QString> driverVersion() const override { return std::nullopt; }

private:
    void apply(ScreenWidget& w, const ScreenSettings::Assignment& a) {
        const QString key = w.key();
        const std::optional<SDIDevice> device = a.display ? SDIDevices::fromId(*a.display) : std::nullopt;
        if (!device) {
            running_.remove(key);
            if (QScreen* screen = Placement::target(a.display, nullptr)) {
                w.setGeometry(screen->geometry());
                w.showFullScreen();
            } else {
                w.showNormal();
                w.resize(960, 540);
            }
            return;
        }
        // An SDI copy: the window at the card's size, mapped so that it can be copied.
        w.showNormal();
        w.resize(1920, 1080);
        w.lower();
        if (const SDIOutput* cur = running_.get(key); cur && cur->device().id() == *a.display && cur->mode() == a.mode)
            return;
        auto copy = std::make_unique<SDIOutput>(key, *device, a.mode);
        SDIOutput* started = copy.get();
        running_.put(key, std::move(copy));
        if (qx::SDIFrameSource* source = w.frameSource())
            started->start(source);
    }
    void applyAll() {
        const auto windows = open_;
        for (auto it = windows.begin(); it != windows.end(); ++it)
            apply(**it, ScreenSettings::assignment(it.key()));
    }

    // The windows delete themselves on close; an entry stays until its window's destroyed signal.
    QMap<QString, ScreenWidget*> open_;
    SDICopies running_;
};

// One JSON object a line in, one a line out.
class ControlPort : public QObject {
public:
    explicit ControlPort(SoakScreens& screens) : screens_(screens), bridge_(screens) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(*s); });
                // Deferred, since the socket is still emitting its own signal here.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    bool listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

private:
    void serve(QTcpSocket& s) {
        // A read may bring half a line or several. Whole lines are answered in order, and a
        // partial one stays buffered until the rest arrives.
        while (s.canReadLine()) {
            // Malformed JSON, or JSON that isn't an object, becomes an empty object and goes on to
            // the bridge.
            const QJsonObject in = QJsonDocument::fromJson(s.readLine()).object();
            QJsonObject out;
            QElapsedTimer t;
            t.start();
            if (in.contains(QStringLiteral("open"))) {
                // Keys are cut to 40 characters, and a value that isn't a string gives an empty
                // key.
                screens_.openScreen(in.value(QStringLiteral("open")).toString().left(40));
                out.insert(QStringLiteral("reply"), QJsonValue::Null);
            } else {
                const ScreensBridge::Reply r = bridge_.handle(in);
                if (r.error.isEmpty())
                    out.insert(QStringLiteral("reply"), r.value);
                else
                    out.insert(QStringLiteral("error"), r.error);
            }
            // Covers the handling alone, without parsing or writing: 2,500,000 ns is reported as
            // 2.5.
            out.insert(QStringLiteral("ms"), double(t.nsecsElapsed()) / 1e6);
            s.write(QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    SoakScreens& screens_;
    ScreensBridge bridge_;
    QTcpServer server_;
};

} // namespace

int main(int argc, char** argv) {
    platform::raiseOpenFileLimit();
    QApplication app(argc, argv);
    // Has to follow QApplication, whose constructor adopts the user's locale on Unix. With a
    // decimal comma, C functions such as strtod would read "1.5" as 1.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvix"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvix"));
    // Without this, closing the last screen would end the run.
    QApplication::setQuitOnLastWindowClosed(false);

    MessageBoxAlerts alerts;
    AppDelegate::Environment env;
    env.alerts = &alerts;
    auto delegate = std::make_unique<AppDelegate>(env);
    platform::setActivationPolicy(platform::ActivationPolicy::Accessory);
    platform::TerminationSignals endSignals([&delegate](int) { delegate->terminate(); });
    // Runs once exec() is processing events, by which time the control port is listening.
    QTimer::singleShot(0, delegate.get(), &AppDelegate::applicationDidFinishLaunching);

    auto screens = std::make_unique<SoakScreens>();
    ControlPort control(*screens);
    // Unset or not a number gives 0, with which QTcpServer picks a free port.
    const quint16 port = quint16(qEnvironmentVariableIntValue("QX_SOAK_CONTROL_PORT"));
    if (!control.listen(port)) {
        std::fprintf(stderr, "soak host: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 2;
    }
    const int rc = QApplication::exec();
    // The windows have to go while the QApplication still exists, and here they also go before the
    // delegate shuts down.
    screens.reset();
    delegate->applicationWillTerminate();
    return rc;
}
