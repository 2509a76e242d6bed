#pragma once

#include "sdi/SDIDevice.h"
#include "sdi/SDIFrameSource.h"
#include "sdi/SDIStatus.h"
#include "sdi/SinkFactory.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace qx {

class SDIOutput;

// Running SDI copies by screen key, as their owner keeps them. Main thread only. Every change
// (put, remove) re-evaluates the hold that keeps the display awake: held while there is an entry,
// released when the last one goes (or the copies themselves go), so the hold follows the entries,
// not capture starting or stopping.
class SDICopies {
public:
    SDICopies();
    ~SDICopies();
    SDICopies(const SDICopies&) = delete;
    SDICopies& operator=(const SDICopies&) = delete;

    // The entry for the key, or null.
    SDIOutput* get(const QString& key) const;
    // Stores the output under the key; an earlier entry for the key is destroyed, which stops it.
    void put(const QString& key, std::unique_ptr<SDIOutput> output);
    // Destroys the entry for the key, if any, which stops it.
    void remove(const QString& key);
    bool isEmpty() const;
    QStringList keys() const;
    // Every entry, in key order.
    std::vector<std::pair<QString, SDIOutput*>> entries() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Copies one screen onto an SDI device (a DeckLink card's output, or a pretend one): starts a
// frame source (the screen's page drawn offscreen) at the sink's size, at most 60 pictures a
// second, and hands every changed picture to the sink on the output's own frame thread
// ("qx.sdi.frames"). Failures, and a source that stops, become the status's error and a new
// attempt 5 s later, until the output is stopped (its owner stops what it no longer wants) or the
// source has nothing left to copy.
//
// Threads: construction, start, stop and status on the main thread.
class SDIOutput : public QObject {
    Q_OBJECT
public:
    // Opens nothing. `sinks` opens the sink at each start (SDISinks::open unless a measurement
    // wants to see the frames on their way).
    SDIOutput(QString key, SDIDevice device, QString mode, SinkFactory sinks = &SDISinks::open,
              QObject* parent = nullptr);
    ~SDIOutput() override; // stops

    QString key() const { return key_; }
    const SDIDevice& device() const { return device_; }
    QString mode() const { return mode_; }

    // Opens the sink and starts the source (kept by its owner; the output stops using it when it is
    // destroyed). Returns at once; the source starts asynchronously.
    void start(SDIFrameSource* source);
    // Cancels the retry, stops the source, and stops the sink on the frame thread after any frame
    // still being delivered. A stopped output is not started again.
    void stop();
    // Also takes the rate sample: the rate is averaged between calls at least a second apart.
    SDIStatus status();

private:
    QString key_;
    SDIDevice device_;
    QString mode_;
    SinkFactory sinks_;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qx
