#pragma once

#include <QString>

#include <optional>

namespace qx::platform::AppBundle {

// The application bundle ("Quorvix.app" holding Contents/Info.plist and Contents/MacOS/quorvix)
// that an executable runs from, or none when it does not run from a bundle (a development build
// in the build tree).
std::optional<QString> bundleOf(const QString& executablePath);

// The bundle of this running process, or none.
std::optional<QString> runningBundle();

// The executable inside a bundle.
QString executableIn(const QString& bundlePath);

// The folder where installed applications live, and where this one belongs there. On Linux it is
// the per-user ~/Applications (there is no system-wide /Applications).
QString applicationsFolder();
QString applicationsDestination();

// The folder the system's package manager installs the application into (on Linux the Debian
// package's /opt/quorvix): the system-wide Applications folder of this build.
QString systemApplicationsFolder();

// True when the bundle lies in the system's folder: the package manager owns it, so it is neither
// moved nor replaced by the application itself.
bool isPackageManaged(const QString& bundlePath);

// True when the bundle already lives anywhere below the user's Applications folder, or in the
// system's.
bool isInApplicationsFolder(const QString& bundlePath);

// A string value of the bundle's Info.plist (a key of its top dictionary), or none when the file,
// the key or a string value is missing.
std::optional<QString> infoString(const QString& bundlePath, const QString& key);

// "CFBundleShortVersionString" of the bundle's Info.plist, or none when missing or not a string.
std::optional<QString> shortVersion(const QString& bundlePath);

// Moves a file or folder to the user's Trash. On failure *error gets a short description.
bool moveToTrash(const QString& path, QString* error);

// Copies a bundle (a folder tree, with permissions and symbolic links) to a path that does not
// exist yet. On failure nothing is left at the destination and *error gets a short description.
bool copyBundle(const QString& from, const QString& to, QString* error);

// Opens the bundle's executable about a second from now, from a detached shell, so that this
// process can quit first (and free the single-instance lock). The copy it starts knows it was
// reopened (startedByReopen), leads a session of its own and inherits no descriptor of ours but
// 0, 1 and 2. False when the shell cannot start.
bool reopenLater(const QString& bundlePath);

// True in a copy that reopenLater started. Asked once at launch: the mark is removed from the
// environment then, so nothing this copy starts inherits it.
bool startedByReopen();

// A shell command that opens a bundle, for scripts that outlive this process: the bundle's path
// is the shell word `bundleWord` (such as "\"$5\"", so the path itself never becomes script
// text). The application starts detached from the script, leading its own session, with its
// standard streams on /dev/null.
QString shellCommandToOpen(const QString& bundleWord);

} // namespace qx::platform::AppBundle
