#include "platform/LoginItem.h"

#include "platform/AppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

#include "qx/BuildConfig.h"

namespace qx::platform::LoginItem {

// The Exec key of a desktop entry: the program quoted as one argument (inside the quotes ", `, $
// and \ are escaped with a backslash), then the value escaped as a desktop-entry string (\ becomes
// \\) and "%" doubled so it is no field code.
QString desktopExecValue(const QString& program) {
    QString arg;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            arg += QLatin1Char('\\');
        arg += c;
    }
    QString value = QLatin1Char('"') + arg + QLatin1Char('"');
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

namespace {

QString program() {
    if (const auto bundle = AppBundle::runningBundle())
        return AppBundle::executableIn(*bundle);
    return QCoreApplication::applicationFilePath();
}

} // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".desktop");
}

namespace {

// The entry's lines, and for each line of its main group the key it sets (empty elsewhere).
struct Entry {
    QStringList lines;
    QStringList keys;
    qsizetype indexOf(QLatin1String key) const { return keys.indexOf(key); }
    QString value(qsizetype i) const { return lines[i].mid(lines[i].indexOf(QLatin1Char('=')) + 1).trimmed(); }
};

std::optional<Entry> readEntry() {
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Entry e;
    e.lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!e.lines.isEmpty() && e.lines.last().isEmpty())
        e.lines.removeLast();
    bool inMainGroup = false;
    for (const QString& raw : e.lines) {
        const QString line = raw.trimmed();
        QString key;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                key = line.left(eq).trimmed();
        }
        e.keys << key;
    }
    return e;
}

bool writeEntry(const QString& text, QString* error) {
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.write(text.toUtf8());
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

bool enabled(const Entry& e) {
    // An entry switched off by the desktop's session settings stays on disk with Hidden=true.
    const qsizetype hidden = e.indexOf(QLatin1String("Hidden"));
    return hidden < 0 || e.value(hidden) != QLatin1String("true");
}

} // namespace

Status status() {
    const std::optional<Entry> e = readEntry();
    return e && enabled(*e) ? Status::Enabled : Status::NotRegistered;
}

bool followProgram(const QString& program, QString* error) {
    std::optional<Entry> e = readEntry();
    if (!e || !enabled(*e))
        return true;
    const QString exec = QStringLiteral("Exec=") + desktopExecValue(program);
    const qsizetype at = e->indexOf(QLatin1String("Exec"));
    if (at >= 0 && e->lines[at].trimmed() == exec)
        return true;
    if (at >= 0) {
        e->lines[at] = exec;
    } else {
        const qsizetype group = e->lines.indexOf(QStringLiteral("[Desktop Entry]"));
        e->lines.insert(group + 1, exec); // no group at all: the key opens the file
    }
    return writeEntry(e->lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), error);
}

bool registerApp(QString* error) {
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quorvix\n"
                                        "Comment=Runs the Quorvix helper from the menu bar\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopExecValue(program()));
    return writeEntry(text, error);
}

bool unregisterApp(QString* error) {
    QFile f(entryPath());
    if (!f.exists() || f.remove())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

} // namespace qx::platform::LoginItem
