// The dashboard half of the application, built as a module that the application loads the first
// time the dashboard is shown. The web engine sets up OpenGL (and with a software renderer, a
// whole compiler back end) as soon as its library is loaded, so keeping it out of the executable
// keeps a menu-bar application that never opens its dashboard small.
#include "app/WebDashboardHost.h"

#include <QCoreApplication>
#include <QOpenGLContext>

#include <functional>

// QtGui's global share context: exported by QtGui, declared only in its private headers, which
// we do not use.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {

// What the web engine does for itself when it is linked into the executable: contexts made from
// now on share with one global context, which the engine's compositor needs.
void shareOpenGLContexts() {
    if (qt_gl_global_share_context())
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
}

} // namespace

extern "C" Q_DECL_EXPORT qx::DashboardHost* qx_createDashboardHost(const std::function<void()>* quit) {
    shareOpenGLContexts();
    return new qx::WebDashboardHost(quit ? *quit : std::function<void()>());
}
