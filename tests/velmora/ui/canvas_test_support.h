/*
 * Builds small closed box meshes and feeds synthetic mouse, wheel and key events straight to a
 * widget through QCoreApplication::sendEvent, so each event is handled before the call returns.
 * The meshes are allocated with new and returned to the caller, who hands them to a canvas that
 * then owns them. sendDrag is built on sendMouse. Key press and release are sent separately, so a
 * test can hold a key down across other input.
 */
#pragma once
// Small meshes and event helpers shared by the canvas tests.

#include "paint_canvas.h"
#include "view3d/surface_mesh.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <array>

/// An axis-aligned box mesh from `lo` to `hi`: 8 vertices, 12 outward-facing triangles.
inline easy3d::SurfaceMesh *makeBox(const easy3d::vec3 &lo, const easy3d::vec3 &hi,
                                    const char *name = "box") {
    // Vertex i takes hi or lo on each axis from bits 0, 1 and 2 of i: i = 5 (binary 101) is (hi.x,
    // lo.y, hi.z).
    auto *mesh = new easy3d::SurfaceMesh(name);
    for (int i = 0; i < 8; ++i)
        mesh->add_vertex(
            easy3d::vec3(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()));
    // Two triangles per side, as indices into that bit-numbered vertex order; for example, {0, 2,
    // 1} and {1, 2, 3} use vertices 0 to 3, all with bit 2 clear, so they cover the z = lo side.
    const std::array<std::array<int, 3>, 12> faces{{{0, 2, 1},
                                                    {1, 2, 3},
                                                    {4, 5, 6},
                                                    {5, 7, 6},
                                                    {0, 1, 4},
                                                    {1, 5, 4},
                                                    {2, 6, 3},
                                                    {3, 6, 7},
                                                    {0, 4, 2},
                                                    {2, 4, 6},
                                                    {1, 3, 5},
                                                    {3, 7, 5}}};
    for (const auto &f : faces)
        mesh->add_triangle(f[0], f[1], f[2]);
    return mesh;
}

/// A cube of side 2 about the origin.
inline easy3d::SurfaceMesh *makeCube(const char *name = "cube") {
    return makeBox(easy3d::vec3(-1, -1, -1), easy3d::vec3(1, 1, 1), name);
}

// QTest::mouseMove delivers no move events to a widget in Qt 5.15: events are sent by hand.
inline void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The global position is mapped from the widget position, so a handler reading either one sees
    // the same point.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QCoreApplication::sendEvent(w, &e);
}

inline void sendDrag(QWidget *w, QPoint from, QPoint to, Qt::MouseButton button,
                     Qt::KeyboardModifiers mods = Qt::NoModifier, int steps = 5) {
    sendMouse(w, QEvent::MouseButtonPress, from, button, button, mods);
    for (int i = 1; i <= steps; ++i) {
        // Evenly spaced moves, with the last one exactly at to: from (200, 150) to (240, 180) in 5
        // steps gives (208, 156), (216, 162) and so on up to (240, 180).
        const QPoint p = from + (to - from) * i / steps;
        // As in a real drag, a move reports no changing button and carries the held button in
        // buttons.
        sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, button, mods);
    }
    sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
}

inline void sendWheel(QWidget *w, QPoint pos, int delta) {
    // Only a vertical angle delta is sent, with no pixel delta; 120 is one wheel notch in Qt's
    // units.
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

inline void sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    const QString &text = QString()) {
    // Sends the press only; releaseKey sends the matching release, so a key can stay down during a
    // drag.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &press);
}

inline void releaseKey(QWidget *w, int key) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}
