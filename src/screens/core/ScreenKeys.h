#pragma once

#include <QString>
#include <QUrl>

// Screen keys and the other texts a page hands over, and how a screen page names its key.
namespace qx::ScreenKeys {

// The most user-perceived characters of a key, and of an assigned display value, that are used.
inline constexpr int keyLimit = 40;
inline constexpr int displayLimit = 80;
inline constexpr const char* defaultKey = "proj";

// The first `limit` user-perceived characters of `text` (grapheme clusters: a letter with its
// combining marks, or an emoji sequence, counts as one), never cutting one apart.
QString clip(const QString& text, int limit);

// Whether an address is a screen page: its path begins with "/screens-out".
bool isScreenPage(const QUrl& url);

// The key of a screen page: the value of its first "o" query item, or "proj" when there is none
// or it is empty; clipped to keyLimit like every key the bridge is given, so the page can address
// the screen by the same key.
QString keyOf(const QUrl& url);

} // namespace qx::ScreenKeys
