#pragma once

#include "update/SafeExtract.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Installs a newer version that the update check found: downloads the archive, unpacks it into a
// private work folder and accepts the application inside only after every check passes (same
// identifier, newer, a valid signature over the whole bundle, the same signer as the running copy,
// a signer the build approves), then starts the swap script and tells the caller to quit. Every
// failure leaves the running copy untouched and ends with a short reason, kept in the user
// default "updateError", logged, and reported with done(false).
namespace qx::Updater {

// The reason of the last failed attempt ("updateError"); setting none removes it.
std::optional<QString> lastError();
void setLastError(const std::optional<QString>& error);

// The folder holding the running bundle is writable.
bool parentWritable();
// The application can replace itself: its bundle is writable and so is either the folder holding
// it or its Contents folder. False outside a bundle, and for a copy that the system's package
// manager installed (even where it is writable, to root say: the package manager owns its files
// and replaces them itself).
bool canSelfUpdate();
bool canSelfUpdate(bool bundleWritable, bool parentWritable, bool contentsWritable, bool packageManaged = false);

// Starts an installation (main thread). `done` is called on the main thread: true when the swap
// has started and the caller should quit now, false when the attempt failed. While an
// installation is under way another call returns at once and its `done` is never called.
void install(const QUrl& from, const QString& version, std::function<void(bool)> done);

// For an application that starts quitting (any thread, returns at once): an installation not yet
// past its last check stops at its next check point (the download, each unpacked entry and block,
// each hashed file and MiB), starts no swap, writes no "updateError" and never calls its `done`.
void cancel();

// One line about the update: to the system log as "Quorvix: " + text (platform::writeSystemLog), and
// on a computer set up as a helper to the helper log as "[<UTC time>] [app] " + text.
void log(const QString& text);

// The signing team of a bundle: the rest of its first "TeamIdentifier=" detail line, none when
// that reads "not set" or there is no such line.
std::optional<QString> team(const QString& bundlePath);

// The copy that is running, as the updater sees it. Tests and benchmarks point it elsewhere.
struct Environment {
    std::function<std::optional<QString>()> runningBundle; // default: the bundle this process runs from
    std::function<qint64()> processId;                     // default: this process
    std::optional<QStringList> approvedKeys;               // default: the build's approved keys
    QString temporaryFolder;                               // default: the system's
    SafeExtract::Limits unpackLimits;
    int downloadIdleTimeoutMs = 60 * 1000; // a download that brings nothing for this long fails
};
void setEnvironment(const Environment& env);

} // namespace qx::Updater
