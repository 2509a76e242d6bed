#pragma once

// A tray's watcher (org.kde.StatusNotifierWatcher) as a panel publishes it, reduced to what an
// item needs: it takes registrations and says a host draws them. A test registers it on its
// session bus (exporting its slots and properties) where no panel runs.

#include <QObject>
#include <QString>
#include <QStringList>

namespace qx::test {

class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    QStringList items() const { return registered; }
    QStringList registered;
public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
};

} // namespace qx::test
