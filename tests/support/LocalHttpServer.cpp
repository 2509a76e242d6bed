/*
 * Answers HTTP requests from the Qt event loop, so a test has to keep that loop running while a
 * page loads. Data arriving on a socket goes to serve(), which cuts complete header blocks out of
 * the bytes, records each as a Request and writes the response set for its path. The count()
 * methods read that same record.
 */
#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

LocalHttpServer::LocalHttpServer(const QHostAddress& address) {
    // Port 0 makes the system choose a free port, which port() then reports.
    server_.listen(address, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl LocalHttpServer::base(const QString& host) const {
    return QUrl(QStringLiteral("http://%1:%2").arg(host).arg(port()));
}

// Compares the whole recorded path, query included: a request for "/a?x=1" does not count for
// "/a".
int LocalHttpServer::count(const QString& path) const {
    int n = 0;
    for (const Request& r : requests_)
        n += r.path == path ? 1 : 0;
    return n;
}

int LocalHttpServer::count(const QString& path, const QString& host) const {
    int n = 0;
    for (const Request& r : requests_) {
        // Drops the port: "localhost:8080" becomes "localhost". A request without a Host header
        // gives an empty name.
        const QString h = QString::fromLatin1(r.headers.value("host")).section(QLatin1Char(':'), 0, 0);
        n += (r.path == path && h == host) ? 1 : 0;
    }
    return n;
}

void LocalHttpServer::serve(QTcpSocket* socket) {
    // Requests from the engine are small GETs; wait until the whole header block is in.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // One read can bring part of a request or several at once, so this takes requests until no
    // complete header block is left.
    for (;;) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        Request request;
        // The split at "\n" leaves a "\r" on each line, which trimmed() removes. value() gives an
        // empty string where a part is missing.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = QString::fromLatin1(first.value(1));
        // As a proxy the server is asked for whole addresses ("GET http://host/path"): it answers
        // them as its own paths, whatever the host (which the Host header still names).
        if (request.path.startsWith(QLatin1String("http://"))) {
            const qsizetype slash = request.path.indexOf(QLatin1Char('/'), 7);
            request.path = slash < 0 ? QStringLiteral("/") : request.path.mid(slash);
        }
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Recorded before the response is chosen, so requests that hang are counted too.
        requests_.append(request);

        // A response set for the path with its query wins over one set for the bare path.
        const QString path = request.path.section(QLatin1Char('?'), 0, 0);
        Response response;
        if (responses_.contains(request.path))
            response = responses_.value(request.path);
        else if (responses_.contains(path))
            response = responses_.value(path);
        else if (path == QLatin1String("/favicon.ico"))
            response.status = 404;
        else
            response.body = "<!doctype html><html><head><title>" + path.toUtf8() +
                            "</title></head><body style='background:#123'><h1>" + path.toUtf8() +
                            "</h1><a id='next' href='/next'>next</a></body></html>";
        if (response.hang)
            continue;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        // The connection stays open after a response, so the client needs this length to find the
        // body's end.
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n" + response.body;
        socket->write(out);
    }
    // Keeps an unfinished request with its own socket until the next readyRead.
    socket->setProperty("buffer", buffer);
}
