#pragma once

#include "sdi/SDIFrameSource.h"

#include <QPointer>
#include <QWindow>

#include <memory>

namespace qx {

// The pictures of a mapped window of this application as the X server keeps them
// (platform::WindowCapture: Composite, MIT-SHM, Damage). The window is looked for 20 times, 150 ms
// apart, until it is shown; a session that cannot copy windows fails with the "can't copy" text.
// The screens draw their SDI pages offscreen instead; this source measures that path against the
// X server's copy and drives the output with plain windows in tests.
class WindowFrameSource final : public SDIFrameSource {
    Q_OBJECT
public:
    explicit WindowFrameSource(QWindow* window, QObject* parent = nullptr);
    ~WindowFrameSource() override; // stops

    void start(SerialQueue& queue, std::int32_t width, std::int32_t height, int maxPerSecond,
               Handlers handlers) override;
    void stop() override;
    bool alive() const override { return !window_.isNull(); }

    struct Run;

private:
    QPointer<QWindow> window_;
    std::shared_ptr<Run> run_;
};

} // namespace qx
