#pragma once
// Makes a canvas's OpenGL context current for a scope, shared by the parts of the canvas.

#include <QOpenGLContext>
#include <QOpenGLWidget>

namespace velmora {

// Makes the canvas's context current for a scope unless it already is, and leaves it as found.
class ContextScope {
public:
    explicit ContextScope(QOpenGLWidget *widget)
        : widget_(widget), made_(widget->context() && QOpenGLContext::currentContext() != widget->context()) {
        if (made_) widget_->makeCurrent();
    }
    ~ContextScope() {
        if (made_) widget_->doneCurrent();
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    QOpenGLWidget *widget_;
    bool made_;
};

} // namespace velmora
