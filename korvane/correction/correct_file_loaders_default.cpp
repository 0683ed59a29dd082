// Stand-ins for the correction file loaders until the file readers are linked in: every file is
// refused. The readers define the same methods without `weak` and take precedence.
#include "korvane/board/dax_usb_control.h"

__attribute__((weak)) bool CDax_USBControl::LoadCorrectPointFile(const char*)
{
    return false;
}

__attribute__((weak)) bool CDax_USBControl::LoadCorrectTableFile(const char*)
{
    return false;
}

__attribute__((weak)) bool CDax_USBControl::LoadCorrectIniFile(const char*)
{
    return false;
}
