#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWindow>

#include <memory>
#include <utility>
#include <vector>

namespace qx {

class SDIOutput;

// The running SDI copies by screen key. Main thread only. Every change (put, remove) re-evaluates
// the hold that keeps the display awake: held while the registry is not empty, released when it
// empties, so the hold follows registration, not capture starting or stopping.
class SDIRegistry {
public:
    SDIRegistry();
    ~SDIRegistry();
    SDIRegistry(const SDIRegistry&) = delete;
    SDIRegistry& operator=(const SDIRegistry&) = delete;

    // The entry for the key, or null.
    SDIOutput* get(const QString& key) const;
    // Stores the output under the key; an earlier entry for the key is destroyed (its owner has
    // stopped it first).
    void put(const QString& key, std::unique_ptr<SDIOutput> output);
    // Destroys the entry for the key, if any (its owner has stopped it first).
    void remove(const QString& key);
    bool isEmpty() const;
    QStringList keys() const;
    // Every entry, in key order.
    std::vector<std::pair<QString, SDIOutput*>> entries() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Copies one output window onto an SDI output (a DeckLink card's, or a pretend one): captures the
// window's pixels at the output's size, at most 60 times a second, and hands every changed frame
// to the sink on the output's own frame thread ("qx.sdi.frames"). Failures become the status's
// "error" and a new attempt 5 s later, for as long as this object is the registry's entry for its
// key and the window exists.
//
// Threads: construction, start, stop, status and the static calls on the main thread.
class SDIOutput : public QObject {
    Q_OBJECT
public:
    // Offered to the dashboard, in this order.
    static const QStringList& modes();
    static constexpr const char* defaultMode = "1080p5994";
    // The "qxOutMode." + key user default, or "1080p5994" when none is stored.
    static QString savedMode(const QString& key);
    // The SDI devices: one record per card that can play out ("id" = "dl:" + name, "name",
    // "model", "index"), then the two pretend devices when the "qxSDIPretend" default is on.
    static QList<QVariantMap> devices();
    // The running copies by screen key.
    static SDIRegistry& running();

    // Opens nothing and does not touch the registry.
    SDIOutput(QString key, QString device, QString mode, QObject* parent = nullptr);
    ~SDIOutput() override; // stops

    QString key() const { return key_; }
    QString device() const { return device_; }
    QString mode() const { return mode_; }

    // Opens the sink and starts copying the window (the top-level window of an output window; it
    // must stay mapped, and may be covered). Returns at once; the capture starts asynchronously.
    void start(QWindow* window);
    // Cancels the retry, stops the capture, and stops the sink on the frame thread after any frame
    // still being delivered. A stopped output is not started again.
    void stop();
    // "device", "mode", "frames" (unsigned 64-bit), "fps" (integer, averaged between calls at
    // least a second apart), "on" (a sink and a running capture), and "error" when there is one.
    QVariantMap status();

private:
    QString key_;
    QString device_;
    QString mode_;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qx
