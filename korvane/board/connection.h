// The process's one board-control object and the connection operations around it.
#pragma once

#include "korvane/board/dax_usb_control.h"

namespace korvane::board {

/// The board-control object, or null while no connection exists.
CDax_USBControl* control();

int boardCount();
int openBoard(int index, void* window, bool direct);
int openBoardLite(int index, void* window);
int createBoardContext();
void closeBoard();
void closeBoardLite();
int readSerialByIndex(int index, char* text);

/// Runs `f` on the object, or gives `none` without a connection.
template <typename R, typename F> R withControl(R none, F&& f)
{
    CDax_USBControl* c = control();
    return c ? static_cast<R>(f(*c)) : none;
}

template <typename F> void withControl(F&& f)
{
    if (CDax_USBControl* c = control())
        f(*c);
}

} // namespace korvane::board
