/*
 * Tries the installed locale first and, if that does not give a comma, builds one with localedef
 * in a temporary folder, points LOCPATH at it and tries again. The constructor ends with either
 * active_ set or error_ filled, and the destructor puts the earlier locale back. Locale and
 * LOCPATH belong to the whole process, so other threads see the change.
 */
#include "CommaLocale.h"

#include "TestEnv.h"

#include <QFile>
#include <QProcess>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace qx::test {

namespace {

constexpr const char* kName = "de_DE.UTF-8";

bool commaInForce() {
    const lconv* conv = std::localeconv();
    return conv && conv->decimal_point && std::strcmp(conv->decimal_point, ",") == 0;
}

} // namespace

CommaLocale::CommaLocale() {
    // A null second argument only asks for the current name. It is copied at once because the next
    // setlocale call may overwrite the returned string.
    if (const char* now = std::setlocale(LC_ALL, nullptr))
        previous_ = now;
    if (std::setlocale(LC_ALL, kName) && commaInForce()) {
        active_ = true;
        return;
    }
    const QString dir = makeTempDir(QStringLiteral("locale"));
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     dir + QLatin1Char('/') + QString::fromLatin1(kName)});
    // localedef exits 1 for mere warnings about the sources; whether the locale works is what counts.
    if (!localedef.waitForFinished(120000)) {
        error_ = "localedef did not run: " + localedef.errorString().toStdString();
        return;
    }
    const QByteArray output = localedef.readAll();
    ::setenv("LOCPATH", QFile::encodeName(dir).constData(), 1);
    setLocPath_ = true;
    if (std::setlocale(LC_ALL, kName) && commaInForce()) {
        active_ = true;
        return;
    }
    error_ = std::string(kName) + " is not available and localedef could not make it (the locales package "
                                  "brings its sources): " +
             output.toStdString();
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str());
    if (setLocPath_)
        ::unsetenv("LOCPATH");
}

} // namespace qx::test
