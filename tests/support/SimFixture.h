#pragma once

// Points the card API at a virtual driver described by the given JSON, for one test process.

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace qx::test {

inline std::string useVirtualCards(const std::string& json) {
    const QString path = QDir(makeTempDir(QStringLiteral("cards"))).filePath(QStringLiteral("cards.json"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json.data(), qint64(json.size()));
    f.close();
    const std::string p = path.toStdString();
    ::setenv("QX_DECKLINK_SIM", p.c_str(), 1);
    return p;
}

inline void useNoDriver() {
    ::unsetenv("QX_DECKLINK_SIM");
}

} // namespace qx::test
