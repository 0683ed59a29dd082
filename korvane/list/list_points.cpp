// The list writers' road through the coordinate pipeline: fill, correct, then the words of each entry.
#include "korvane/board/dax_usb_control.h"

int CDax_USBControl::ListFillSegment(const tagPoint3D &start, const tagPoint3D &end, bool mark,
                                     bool includeStart, bool includeEnd) {
    int count = 0;
    if (!SubdivideSegment(start, end, mark, includeStart, includeEnd, false, count)) return -1;
    return count;
}

void CDax_USBControl::ListFillPoint(const tagPoint3D &point) {
    FillPointBuffer(point.x, point.y, point.z);
}

bool CDax_USBControl::ListCorrect(int count, bool is3D, int markFlag, int pulseFlag) {
    return CorrectPointBuffer(count, is3D, markFlag, pulseFlag);
}

bool CDax_USBControl::WriteEntry(std::uint32_t opcode, int index, bool is3D, bool withZ) {
    const PositionWords w = GalvoWords(index, is3D);
    if (!withZ) // position words only: Z's low bits in word 3 (protocol 4) go with Z
        return WriteCommand(opcode, w.word2, w.word3 & ~0xF0000u);
    return WriteCommand(opcode + w.zOperand, w.word2, w.word3);
}

bool CDax_USBControl::EnsurePointEntries(int entries) {
    if (entries > 0) PointEntry(entries - 1);
    return true;
}
