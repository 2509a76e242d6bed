#pragma once

// Readable failure messages for Qt strings (GoogleTest finds PrintTo next to the type).
#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
