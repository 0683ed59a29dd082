// Software correction engine of the board-control object.
#pragma once

class CCorrectManager {
public:
    CCorrectManager() = default;
};
