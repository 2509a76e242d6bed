#pragma once

#include <QString>
#include <QWidget>

class QScreen;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace qx {

class SDIFrameSource;

// One screen page of the service (the projection output, the stage display) in a window of its
// own, placed where its owner (OutputScreens) says: full screen on a display, an ordinary window,
// or, for an SDI copy, a 1920x1080-pixel window that is shown to Qt and to the web engine but put
// on no display (`Qt::WA_DontShowOnScreen`), whose page `frameSource` reads. Closing it (its close
// button, Escape, its owner) emits `closed` and deletes it later.
//
// The page must keep rendering while nobody can see it (a covered, lowered or off-screen window,
// the offscreen SDI page): the window is never hidden or minimised by us (but for the moment it
// moves between the display and offscreen), and if something minimises it anyway its page is set
// visible again.
//
// Main thread only.
class OutputWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 960;
    static constexpr int windowHeight = 540;
    static constexpr int surfaceWidth = 1920; // device pixels
    static constexpr int surfaceHeight = 1080;

    // A window for `key` with a page on `profile` (which must outlive it), not yet placed; the
    // page is empty until the caller loads one into it.
    OutputWindow(QWebEngineProfile* profile, const QString& key);
    ~OutputWindow() override;

    QString key() const { return key_; }
    QWebEngineView* webView() const { return view_; }
    QWebEnginePage* page() const;

    // Full screen on `on`, or an ordinary window when null.
    void place(QScreen* on);
    // Offscreen, on no display, at 1920x1080 device pixels, for an SDI copy.
    void placeForSDI();
    // Brings the window forward (restoring it when minimised), unless it is offscreen for SDI.
    void bringForward();
    // Whether the window is offscreen for SDI.
    bool offscreen() const { return surface_; }
    // The pictures of the page, for an SDI copy (meaningful while offscreen).
    SDIFrameSource* frameSource() const { return source_; }

    // The ordinary window's title for a key.
    static QString titleFor(const QString& key);

signals:
    // The window closed; it is deleted once control returns to the event loop.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString key_;
    QWebEngineView* view_ = nullptr;
    SDIFrameSource* source_ = nullptr;
    bool surface_ = false;
    bool closed_ = false;
};

} // namespace qx
