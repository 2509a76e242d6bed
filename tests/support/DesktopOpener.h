#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace qx::test {

// Stands in for the desktop's opener (xdg-open, which the application spawns to hand an address
// to the browser or a folder to the file manager) for the life of the object: a script first on
// PATH that records every address it is given, one a line, and opens nothing.
class DesktopOpener {
public:
    DesktopOpener();
    ~DesktopOpener(); // PATH as it was
    DesktopOpener(const DesktopOpener&) = delete;
    DesktopOpener& operator=(const DesktopOpener&) = delete;

    // The addresses handed over so far, in order.
    QStringList opened() const;
    // Waits until at least `count` addresses were handed over.
    bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    QString log_;
    QByteArray path_;
};

} // namespace qx::test
