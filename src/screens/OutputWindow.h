#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QScreen;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace qx {

// One screen page of the service (the projection output, the stage display) in a window of its
// own, placed as its saved assignment says: full screen on a display, an ordinary window, or a
// hidden 1920x1080-pixel surface that an SDI output copies. At most one window per screen key is
// open; the registry of open windows is open().
//
// The page must keep rendering while nobody can see it (a covered, lowered or off-screen window,
// the SDI surface): the window is never hidden or minimised by us, and if something minimises it
// anyway its page is set visible again.
//
// Main thread only.
class OutputWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 960;
    static constexpr int windowHeight = 540;
    static constexpr int surfaceWidth = 1920; // device pixels
    static constexpr int surfaceHeight = 1080;

    // The open output windows by key.
    static const QMap<QString, OutputWindow*>& open();
    static OutputWindow* find(const QString& key);

    static QString displayID(const QScreen* screen);
    static QScreen* screen(const QString& id);
    static std::optional<QString> saved(const QString& key);
    static bool isSDI(const QString& key);
    static QList<QVariantMap> displays(const QWidget* dashboard);
    // The display the key's window belongs on; null means an ordinary window (or the SDI surface).
    static QScreen* target(const QString& key, const QWidget* near);
    // Stores an assignment and applies it to the key's open window: "none" closes that window.
    static void assign(const QString& key, const QString& display, const std::optional<QString>& mode,
                       QWidget* near);

    // A window for `key` with a page on `profile` (which must outlive it), registered in open()
    // and placed for its saved assignment; the page is empty until the caller loads one into it.
    // A key that already has an open window is a caller's error: that window stays registered.
    OutputWindow(QWebEngineProfile* profile, const QString& key, QWidget* near);
    ~OutputWindow() override;

    QString key() const { return key_; }
    QWebEngineView* webView() const { return view_; }
    QWebEnginePage* page() const;

    // Places the window for its current assignment and starts, restarts or stops its SDI copy.
    void apply(QWidget* near);
    // Full screen on `on`, or an ordinary window when null.
    void place(QScreen* on);
    // The surface an SDI output copies.
    void placeForSDI();
    // Brings the window forward (restoring it when minimised), unless it is the SDI surface, which
    // stays behind everything.
    void bringForward();

    // Deletes every output window, open or closing, whose page lives on `profile`: the profile's
    // owner calls this before it deletes the profile.
    static void deleteAllOn(const QWebEngineProfile* profile);

    // The ordinary window's title for a key.
    static QString titleFor(const QString& key);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void stopSDI();

    QString key_;
    QWebEngineView* view_ = nullptr;
    bool closed_ = false;
};

} // namespace qx
