#pragma once

#include <QString>

namespace qx::platform::LoginItem {

// The application's own registration to start when the user logs in.
enum class Status { NotRegistered, Enabled };

Status status();

// Registers the application (the running bundle's executable, or this executable outside a
// bundle) to start at login. On failure *error gets a short description.
bool registerApp(QString* error = nullptr);

// Removes the registration; removing one that does not exist succeeds.
bool unregisterApp(QString* error = nullptr);

// While the registration is enabled, makes it start `program` (the copy that runs now) when it
// names another one, keeping everything else in it: an application that was moved starts at
// login from where it lives now. Changes nothing otherwise; false only when rewriting failed.
bool followProgram(const QString& program, QString* error = nullptr);

// The Exec value of a desktop entry that runs `program` with no arguments: quoted as one argument
// and escaped, so no character of the path can split it or be read as a field code.
QString desktopExecValue(const QString& program);

// Where the registration is kept (an XDG autostart entry on Linux).
QString entryPath();

} // namespace qx::platform::LoginItem
