#pragma once

#include <QString>

// Where the helper's files live. Absolute paths without a trailing slash. Only the home folder is
// cached; everything else is worked out again on every call, so a setup that rewrites the helper's
// files (or an administrator who changes the "helperDir" setting) takes effect at the next use.
// Safe to call from any thread.
namespace qx::Paths {

QString home();        // the user's home folder, determined once per process
QString helperDir();   // "helperDir" user default ("~" expanded) or home()/tarvel-bridge
QString startScript(); // helperDir()/start.command
QString envFile();     // helperDir()/.env
QString logFile();     // helperDir()/helper.log
QString oldLogFile();  // helperDir()/helper.old.log
QString baseFile();    // helperDir()/.tarvel-base

// The one test of whether this computer is set up as a helper: an entry exists at the start
// script's path and one at the .env path (existence only; type and content do not matter).
bool isInstalled();

} // namespace qx::Paths
