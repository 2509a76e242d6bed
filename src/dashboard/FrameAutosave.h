#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace qx {

// Keeps a top-level window's frame in the user defaults under a save name: restore() puts back
// the frame saved earlier, and from construction on every move and resize is saved again (after
// a short pause, so dragging does not write the store on every step) and at once when the
// window closes. The owner calls save() before it destroys a window that is still shown. The stored value is Qt's saveGeometry() form, which restoreGeometry() keeps on a
// connected screen.
class FrameAutosave : public QObject {
    Q_OBJECT
public:
    FrameAutosave(QWidget* window, const QString& name);

    // The user-defaults key of a save name.
    static QString key(const QString& name);

    // Restores the saved frame; false when none is saved or it cannot be used.
    bool restore();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QString name_;
    QTimer pending_;
};

} // namespace qx
