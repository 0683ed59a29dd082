// The homing window as a Qt dialog: its button, its poll timer and the window the controller drives.
#include "homing/qt_return_zero_dlg.h"

#include "homing/motor_calls.h"
#include "homing/return_zero_window.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QThread>

namespace tarnwick::homing {

namespace {

// The dialog template's 187 x 45 units and the button's place, in pixels of a 10-point font.
constexpr int kWidth = 327, kHeight = 90;
constexpr QRect kButton(28, 30, 270, 38);

} // namespace

CTarnReturnZeroDlg::CTarnReturnZeroDlg()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    // The dialog belongs to the host: ending or hiding it never ends the host's event loop, even
    // when it is the host's only visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("回零"));
    setFixedSize(kWidth, kHeight);
    move(0, 0);
    m_pStopButton = new QPushButton(QStringLiteral("停止"), this);
    m_pStopButton->setGeometry(kButton);
    m_pStopButton->setDefault(true);
    connect(m_pStopButton, &QPushButton::clicked, this, &QDialog::reject);
    m_timer.setInterval(kHomingPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_controller.OnTimer(); });
}

CTarnReturnZeroDlg::~CTarnReturnZeroDlg() {
    m_controller.StopReturnZero();
}

void CTarnReturnZeroDlg::reject() {
    m_controller.StopReturnZero();
    QDialog::reject();
}

void CTarnReturnZeroDlg::SetHomingTimer() {
    m_timer.start();
}

void CTarnReturnZeroDlg::KillHomingTimer() {
    m_timer.stop();
}

void CTarnReturnZeroDlg::EndHoming() {
    accept();
}

namespace {

/// Carries calls from any thread to the dialog's thread (the QApplication's).
class QtReturnZeroWindow final : public CReturnZeroWindow {
public:
    explicit QtReturnZeroWindow(CTarnReturnZeroDlg *dlg) : m_dlg(dlg) {}

    ~QtReturnZeroWindow() override {
        if (!m_dlg) return;
        if (QCoreApplication::instance()) {
            try {
                On([](CTarnReturnZeroDlg &d) { delete &d; });
                return;
            } catch (...) {
                // No memory to carry the call: the dialog stays, its axis is still stopped below.
            }
        }
        // The application is gone with its event loop: the widget cannot be deleted safely any more,
        // but its axis is still stopped.
        const int axis = m_dlg->Controller().Axis();
        if (axis >= 0 && axis <= 3) motorCalls().stop(axis);
    }

    void Show() override {
        On([](CTarnReturnZeroDlg &d) {
            if (d.isVisible()) d.hide();
            d.show();
            d.repaint();
        });
    }
    void Hide() override {
        On([](CTarnReturnZeroDlg &d) {
            if (d.isVisible()) d.hide();
        });
    }
    void Exit() override {
        On([](CTarnReturnZeroDlg &d) { d.done(QDialog::Accepted); });
    }
    void StartReturnZero(int axis) override {
        On([axis](CTarnReturnZeroDlg &d) { d.Controller().StartReturnZero(axis); });
    }
    void StopReturnZero() override {
        On([](CTarnReturnZeroDlg &d) { d.Controller().StopReturnZero(); });
    }
    bool IsVisible() override {
        bool visible = false;
        On([&](CTarnReturnZeroDlg &d) { visible = d.isVisible(); });
        return visible;
    }
    bool IsHoming() override {
        bool homing = false;
        On([&](CTarnReturnZeroDlg &d) { homing = d.Controller().Homing(); });
        return homing;
    }
    int Axis() override {
        int axis = 0;
        On([&](CTarnReturnZeroDlg &d) { axis = d.Controller().Axis(); });
        return axis;
    }

private:
    template <typename F> void On(F f) {
        if (!m_dlg || !QCoreApplication::instance()) return;
        if (QThread::currentThread() == m_dlg->thread()) {
            f(*m_dlg);
            return;
        }
        QPointer<CTarnReturnZeroDlg> dlg = m_dlg;
        QMetaObject::invokeMethod(
            dlg.data(),
            [&] {
                if (dlg) f(*dlg);
            },
            Qt::BlockingQueuedConnection);
    }

    QPointer<CTarnReturnZeroDlg> m_dlg;
};

} // namespace

std::unique_ptr<CReturnZeroWindow> createQtReturnZeroWindow() {
    // The library never makes an application of its own: without the host's, there is no dialog.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) return nullptr;
    CTarnReturnZeroDlg *dlg = nullptr;
    if (QThread::currentThread() == app->thread())
        dlg = new CTarnReturnZeroDlg();
    else
        QMetaObject::invokeMethod(
            app, [&] { dlg = new CTarnReturnZeroDlg(); }, Qt::BlockingQueuedConnection);
    return std::make_unique<QtReturnZeroWindow>(dlg);
}

} // namespace tarnwick::homing
