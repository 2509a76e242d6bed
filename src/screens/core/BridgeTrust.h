#pragma once

#include <QString>
#include <QUrl>

// Who may drive this computer's screens through the bridge: the dashboard itself, nobody else.
// The dashboard's window keeps pages on more hosts than that (the web host's application domain,
// the partner domains, localhost), but anyone can publish a page on a sub-domain of the first, and
// a local address is the dashboard's only when the dashboard itself is loaded from it.
namespace qx::BridgeTrust {

// The origin of an http(s) address as "scheme://host:port", the scheme and host in lower case
// and the scheme's default port filled in; empty for any other address (no host, another scheme,
// an invalid address). Two addresses are same-origin exactly when their origins are equal and
// not empty.
QString origin(const QUrl& url);

// Whether a page at `page` may use the bridge while the dashboard is loaded from `base`: the
// page's origin is the base's origin, or the page is https on the service's own domain (the host
// of the default service base, at that base's port) or one of its sub-domains.
bool mayUse(const QUrl& page, const QUrl& base);

} // namespace qx::BridgeTrust
