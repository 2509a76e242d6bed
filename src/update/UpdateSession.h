#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkAccessManager;

// The update's own thread, "qx.update": the manifest requests, the download and every check of
// an installation run there, one after the other, so none of it waits on the main thread or
// makes it wait. Created on first use and kept for the process.
namespace qx::UpdateSession {

// Runs `fn` on the update thread.
void post(std::function<void()> fn);

// The update thread's network access (no proxy but the system's, no disk cache). Only for use on
// that thread.
QNetworkAccessManager* network();

// Aborts every request under way (each then finishes with OperationCanceledError). Only for use
// on the update thread.
void abortDownloads();

// Runs `fn` on the main thread unless `context` (a main-thread object, taken on the main thread
// when the work began) is gone by then.
void deliver(const QPointer<QObject>& context, std::function<void()> fn);

} // namespace qx::UpdateSession
