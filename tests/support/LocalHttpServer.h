#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

// A tiny HTTP/1.1 server on 127.0.0.1 for the dashboard's web-view tests. It records every
// request (path and headers) and answers each path with a configured response, by default a small
// HTML page. A path can be set to hang: the connection is accepted and never answered. Given as
// the engine's HTTP proxy (--proxy-server), it serves every host name that is not a loopback one.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path; // with query
        QMap<QByteArray, QByteArray> headers; // names lower-cased
    };
    struct Response {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool hang = false;
    };

    // Listens on 127.0.0.1 unless told another address (127.0.0.2 serves as a site outside the
    // dashboard's hosts).
    explicit LocalHttpServer(const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return server_.serverPort(); }
    QHostAddress address() const { return server_.serverAddress(); }
    // http://<host>:<port>, with host "127.0.0.1" or "localhost" (both reach this server).
    QUrl base(const QString& host = QStringLiteral("127.0.0.1")) const;

    void setResponse(const QString& path, const Response& response) { responses_[path] = response; }
    const QList<Request>& requests() const { return requests_; }
    int count(const QString& path) const;
    // The requests for a path whose Host header names `host`.
    int count(const QString& path, const QString& host) const;

private:
    void serve(class QTcpSocket* socket);

    QTcpServer server_;
    QMap<QString, Response> responses_;
    QList<Request> requests_;
};
