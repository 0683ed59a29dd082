// The homing dialog as a Win32 dialog on the host's message loop.
#include "homing/win32_return_zero_dlg.h"

#include "homing/motor_calls.h"
#include "homing/return_zero_window.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::homing {

namespace {

// A call carried to the window's thread: lParam points at the std::function to run.
constexpr UINT kRunOnWindowThread = WM_APP + 11;

/// The dialog template, built in memory: 187 x 45 units at (0, 0), "MS Sans Serif" 10 points,
/// caption "回零", one default push button "停止" (the cancel identifier) at (16, 15), 154 x 19.
class DialogTemplate {
public:
    DialogTemplate() {
        Word(0); // style and extended style, filled below
        Word(0);
        Word(0);
        Word(0);
        Word(1); // one control
        Word(0); // x
        Word(0); // y
        Word(187);
        Word(45);
        Word(0); // no menu
        Word(0); // standard dialog class
        Text(L"回零");
        Word(10);
        Text(L"MS Sans Serif");
        Align();
        const DWORD dialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
        std::memcpy(m_words.data(), &dialogStyle, sizeof dialogStyle);

        const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
        const std::size_t at = m_words.size();
        Word(0);
        Word(0);
        Word(0);
        Word(0);
        std::memcpy(m_words.data() + at, &buttonStyle, sizeof buttonStyle);
        Word(16);
        Word(15);
        Word(154);
        Word(19);
        Word(IDCANCEL);
        Word(0xFFFF); // predefined class: button
        Word(0x0080);
        Text(L"停止");
        Word(0); // no creation data
    }

    const DLGTEMPLATE *Get() const { return reinterpret_cast<const DLGTEMPLATE *>(m_words.data()); }

private:
    void Word(WORD w) { m_words.push_back(w); }
    void Text(const wchar_t *s) {
        for (; *s; ++s)
            m_words.push_back(static_cast<WORD>(*s));
        m_words.push_back(0);
    }
    void Align() {
        if (m_words.size() % 2) m_words.push_back(0); // the item that follows starts on a DWORD
    }

    std::vector<WORD> m_words;
};

HMODULE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

} // namespace

CTarnReturnZeroDlg::CTarnReturnZeroDlg() {
    static const DialogTemplate dialog;
    CreateDialogIndirectParamW(thisModule(), dialog.Get(), nullptr, &CTarnReturnZeroDlg::DialogProc,
                               reinterpret_cast<LPARAM>(this));
}

CTarnReturnZeroDlg::~CTarnReturnZeroDlg() {
    if (m_hWnd) DestroyWindow(m_hWnd); // WM_DESTROY stops the axis
}

void CTarnReturnZeroDlg::OnCancel() {
    m_controller.StopReturnZero();
    ShowWindow(m_hWnd, SW_HIDE);
}

void CTarnReturnZeroDlg::SetHomingTimer() {
    SetTimer(m_hWnd, kHomingTimerId, kHomingPeriodMs, nullptr);
}

void CTarnReturnZeroDlg::KillHomingTimer() {
    KillTimer(m_hWnd, kHomingTimerId);
}

void CTarnReturnZeroDlg::EndHoming() {
    ShowWindow(m_hWnd, SW_HIDE); // OnOK of a modeless dialog: it hides
}

INT_PTR CALLBACK CTarnReturnZeroDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto *self = reinterpret_cast<CTarnReturnZeroDlg *>(lParam);
        self->m_hWnd = hwnd;
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        return TRUE;
    }
    auto *self = reinterpret_cast<CTarnReturnZeroDlg *>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    switch (message) {
    case WM_TIMER:
        if (wParam == kHomingTimerId) self->m_controller.OnTimer();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL)
            self->OnCancel();
        else if (LOWORD(wParam) == IDOK)
            self->EndHoming();
        return TRUE;
    case kRunOnWindowThread:
        (*reinterpret_cast<std::function<void()> *>(lParam))();
        return TRUE;
    case WM_DESTROY:
        self->m_controller.StopReturnZero();
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        return TRUE;
    default:
        return FALSE;
    }
}

namespace {

/// Carries calls from any thread to the dialog's own (the host pumps its messages there).
class Win32ReturnZeroWindow final : public CReturnZeroWindow {
public:
    Win32ReturnZeroWindow() : m_dlg(std::make_unique<CTarnReturnZeroDlg>()), m_thread(GetCurrentThreadId()) {}

    ~Win32ReturnZeroWindow() override {
        if (!m_dlg->Handle()) return;
        if (On([this] { m_dlg.reset(); })) return;
        // The window's thread does not answer: its axis is still stopped, the window is left to it.
        const int axis = m_dlg->Controller().Axis();
        if (axis >= 0 && axis <= 3) motorCalls().stop(axis);
        m_dlg.release();
    }
    Win32ReturnZeroWindow(const Win32ReturnZeroWindow &) = delete;
    Win32ReturnZeroWindow &operator=(const Win32ReturnZeroWindow &) = delete;

    bool Made() const { return m_dlg->Handle() != nullptr; }

    void Show() override {
        On([this] {
            const HWND h = m_dlg->Handle();
            if (IsWindowVisible(h)) ShowWindow(h, SW_HIDE);
            ShowWindow(h, SW_SHOW);
            UpdateWindow(h);
        });
    }
    void Hide() override {
        On([this] {
            if (IsWindowVisible(m_dlg->Handle())) ShowWindow(m_dlg->Handle(), SW_HIDE);
        });
    }
    void Exit() override {
        On([this] { SendMessageW(m_dlg->Handle(), WM_COMMAND, IDOK, 0); });
    }
    void StartReturnZero(int axis) override {
        On([this, axis] { m_dlg->Controller().StartReturnZero(axis); });
    }
    void StopReturnZero() override {
        On([this] { m_dlg->Controller().StopReturnZero(); });
    }
    bool IsVisible() override {
        bool visible = false;
        On([&] { visible = IsWindowVisible(m_dlg->Handle()) != FALSE; });
        return visible;
    }
    bool IsHoming() override {
        bool homing = false;
        On([&] { homing = m_dlg->Controller().Homing(); });
        return homing;
    }
    int Axis() override {
        int axis = 0;
        On([&] { axis = m_dlg->Controller().Axis(); });
        return axis;
    }

private:
    /// Runs `f` on the window's thread; false when the window is gone or its thread did not answer.
    template <typename F> bool On(F f) {
        if (!m_dlg || !m_dlg->Handle()) return false;
        if (GetCurrentThreadId() == m_thread) {
            f();
            return true;
        }
        std::function<void()> call(f);
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(m_dlg->Handle(), kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&call),
                                   SMTO_BLOCK, 5000, &result) != 0;
    }

    std::unique_ptr<CTarnReturnZeroDlg> m_dlg;
    DWORD m_thread;
};

bool threadHasWindow() {
    bool found = false;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND, LPARAM flag) -> BOOL {
            *reinterpret_cast<bool *>(flag) = true;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

std::unique_ptr<CReturnZeroWindow> createWin32ReturnZeroWindow() {
    // A thread without a window of its own runs no message loop (a console host, a service): the
    // window-less form serves it.
    if (!threadHasWindow()) return nullptr;
    auto window = std::make_unique<Win32ReturnZeroWindow>();
    if (!window->Made()) return nullptr;
    return window;
}

} // namespace tarnwick::homing
