/*
 * Reads and writes settings through short-lived QSettings objects. Reads go through a thread-local
 * pointer while a ReadBatch has set it and open their own store otherwise; writes use their own
 * store and sync it before returning.
 */
#include "platform/UserDefaults.h"

#include <QSettings>

namespace qx::UserDefaults {

namespace {

QSettings store() { return QSettings(QStringLiteral("Quorvix"), QStringLiteral("Quorvix")); }

// The store of the read batch open on this thread, if any.
thread_local QSettings* batchStore = nullptr;

QVariant read(const QString& key, const QVariant& fallback = {}) {
    if (batchStore)
        return batchStore->value(key, fallback);
    return store().value(key, fallback);
}

} // namespace

// Only the outermost batch on a thread fills store_; a nested one finds batchStore set and keeps
// store_ null.
ReadBatch::ReadBatch() {
    if (!batchStore) {
        store_ = std::make_unique<QSettings>(QStringLiteral("Quorvix"), QStringLiteral("Quorvix"));
        batchStore = store_.get();
    }
}

ReadBatch::~ReadBatch() {
    // A null store_ marks a nested batch, which must leave the outer batch's pointer in place. The
    // pointer is thread-local, so a batch has to end on the thread that began it.
    if (store_)
        batchStore = nullptr;
}

QVariant value(const QString& key, const QVariant& fallback) { return read(key, fallback); }

bool boolValue(const QString& key) {
    const QVariant v = read(key);
    if (!v.isValid())
        return false;
    // Hand-edited files hold text; "true"/"1" count, anything else is false.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Text such as " TRUE " counts too, once trimmed and lowered.
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes");
}

QString stringValue(const QString& key) {
    const QVariant v = read(key);
    return v.canConvert<QString>() ? v.toString() : QString();
}

bool contains(const QString& key) { return batchStore ? batchStore->contains(key) : store().contains(key); }

void setValue(const QString& key, const QVariant& value) {
    QSettings s = store();
    s.setValue(key, value);
    s.sync();
}

void remove(const QString& key) {
    QSettings s = store();
    s.remove(key);
    s.sync();
}

// Works in one pass over the input, so the "%" of an added escape is not escaped again: "a/b%"
// becomes "a%2Fb%25".
QString escapeKey(const QString& text) {
    QString key;
    key.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('%'))
            key += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            key += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            key += QLatin1String("%5C");
        else
            key += c;
    }
    return key;
}

} // namespace qx::UserDefaults
